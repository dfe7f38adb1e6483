// Placeholders cross cmark as inert tokens: U+E000, a kind letter, the number as written, U+E001.
// Private-use characters mean nothing to Markdown, survive HTML escaping and never start an HTML
// block, so a placeholder keeps its place and the rest of its line is still Markdown. Kinds: C and
// M for code and math placeholders, P and Q for a U+E000 or U+E002 that the text itself holds
// (U+E002 opens the sentinels that stand for Markdown-bearing HTML elements, html_blocks.hpp),
// V for a "|" inside a code span, which the table extension would otherwise take for the end of
// a cell. H, with a number, opens the text of a heading: the page gives that heading its id there.
// K stands for the text inside an HTML comment, which cmark then sees as "<!--" K "-->": a
// comment is written back as it stands, whatever it holds. U stands for the "<" of a "<!--" that
// no "-->" closes, which is text.
//
// A C, M or V token stands between two dollars, "$" U+E000 … U+E001 "$": the code or formula it
// stands for begins and ends with a backtick or a dollar (a V token is a "|"), which Markdown
// reads as punctuation beside emphasis marks, while a private-use character reads as a letter. One
// that stands alone on its line (after blanks and quote markers) has a blank before its U+E001, so
// that it is never read as a link's address: it stands for a block.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vaskit::markdown::detail {

inline constexpr std::string_view kTokOpen = "\xEE\x80\x80";
inline constexpr std::string_view kTokClose = "\xEE\x80\x81";
inline constexpr std::string_view kTokOpenUrl = "%EE%80%80"; // as cmark writes it in a link target
inline constexpr std::string_view kTokCloseUrl = "%EE%80%81";
inline constexpr std::string_view kSentOpen = "\xEE\x80\x82";
inline constexpr std::string_view kSentClose = "\xEE\x80\x83";

struct ShieldedText {
  std::string md;
  std::size_t tokens = 0;            // placeholder tokens written, for sizing the page
  std::vector<std::string> comments; // the text inside each comment, by its K token's number
};

// The text as cmark gets it: CR LF and lone CR become LF, the text's own U+E000 and U+E002
// become tokens, and with `placeholders` so do "<!--CODE_PLACEHOLDER_n-->" and
// "<!--MATH_PLACEHOLDER_n-->", except that a code placeholder whose number `code_sources` holds
// becomes that source again: cmark reads the code as written, so that it bears on the rest of
// the text (emphasis beside it, the block it is, the paragraph it ends) as it would unshielded.
// The inside of every HTML comment outside code (comment_scan) becomes a K token; a "<!--" that
// nothing closes gets a U token for its "<". Every "|" inside a code span becomes a V token, so
// that a table row keeps its code spans whole and no cell is split off (see
// shield_code_span_pipes).
ShieldedText shield_text(std::string_view md, bool placeholders,
                         const std::vector<std::string> *code_sources = nullptr);

// Turns the "|" of each code span of `text` into V tokens, line by line, code spans taken as on a
// table row: a run of backticks up to the next run of the same length on that line; a backtick
// after a backslash opens none. A "|" after a backslash stays as written: in a table row that is
// the escaped pipe the table extension reads as "|". Elsewhere the token comes back as the "|" it
// stands for, so only table rows change. The text is left as it is when no line holds a backtick
// and a "|".
void shield_code_span_pipes(std::string &text);

struct Token {
  std::size_t length = 0; // 0: no token here
  char kind = 0;
  std::string_view digits;
};

// The token, raw or percent-encoded, that starts at s[i], if any.
Token token_at(std::string_view s, std::size_t i);

// Appends `html` to `out` with the tokens turned back into what the text held; `comments` is
// the table of shield_text. A comment that cmark wrote as text (in code) comes back escaped. An
// H token gives the heading tag just before it the id heading_ids[number].
void append_unshielded(std::string &out, std::string_view html,
                       const std::vector<std::string> &comments,
                       const std::vector<std::string> *heading_ids = nullptr);

// The H token of heading number `n`.
std::string heading_token(std::size_t n);

// `s` with its code and math tokens replaced by texts[kind][number] (0: code, 1: math) where
// given and all other tokens dropped: the text a heading's id is made from.
std::string resolve_tokens(std::string_view s, const std::vector<std::string> *code_texts,
                           const std::vector<std::string> *math_texts);

// Whether a paragraph line holds one code or math token (with its dollars) and nothing else.
bool is_lone_token(std::string_view line);

} // namespace vaskit::markdown::detail
