#include "formats/markdown/tokens.hpp"

#include "formats/markdown/detail.hpp"
#include "formats/markdown/fences.hpp"

#include <unordered_map>
#include <vector>

namespace vaskit::markdown::detail {
namespace {

constexpr std::string_view kCodePlaceholder = "<!--CODE_PLACEHOLDER_";
constexpr std::string_view kMathPlaceholder = "<!--MATH_PLACEHOLDER_";

std::string make_token(char kind, std::string_view digits) {
  std::string t(kTokOpen);
  t += kind;
  t += digits;
  t += kTokClose;
  return t;
}

// Where the "|" of the line's code spans stand (see shield_code_span_pipes), in order. Linear in
// the line: each backtick length keeps a cursor into the runs of that length, which only moves
// forward as the openers do.
void code_span_pipes(std::string_view line, std::vector<std::size_t> &at) {
  struct Run {
    std::size_t pos, len;
  };
  std::vector<Run> runs; // maximal runs of backticks, as closers are found
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_length;
  for (std::size_t i = line.find('`'); i != npos; i = line.find('`', i)) {
    std::size_t end = i;
    while (end < line.size() && line[end] == '`')
      ++end;
    by_length[end - i].push_back(runs.size());
    runs.push_back({i, end - i});
    i = end;
  }
  std::unordered_map<std::size_t, std::size_t> cursor;
  std::size_t run = 0; // the run that holds or follows position i
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\\') { // an escaped backtick opens nothing
      i += 2;
      continue;
    }
    if (line[i] != '`') {
      ++i;
      continue;
    }
    while (runs[run].pos + runs[run].len <= i)
      ++run;
    // After an escaped backtick the opener is the rest of its run.
    const std::size_t open_end = runs[run].pos + runs[run].len;
    const std::size_t len = open_end - i;
    const std::vector<std::size_t> &same = by_length[len];
    std::size_t &c = cursor[len];
    while (c < same.size() && same[c] <= run)
      ++c;
    if (c == same.size()) { // no closer: the backticks are text
      i = open_end;
      continue;
    }
    const std::size_t close = runs[same[c]].pos;
    for (std::size_t p = open_end; p < close; ++p)
      if (line[p] == '|' && line[p - 1] != '\\')
        at.push_back(p);
    i = close + len;
  }
}

} // namespace

void shield_code_span_pipes(std::string &text) {
  if (text.find('`') == npos || text.find('|') == npos)
    return;
  std::string out;
  std::size_t copied = 0; // text before this is in `out` (once a line changed)
  std::vector<std::size_t> pipes;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == npos)
      end = text.size();
    const std::string_view line = std::string_view(text).substr(begin, end - begin);
    if (line.find('`') != npos && line.find('|') != npos) {
      pipes.clear();
      code_span_pipes(line, pipes);
      for (const std::size_t p : pipes) {
        out.append(text, copied, begin + p - copied);
        // Between dollars: beside emphasis marks it reads as the punctuation it stands for.
        out += '$';
        out += kTokOpen;
        out += 'V';
        out += kTokClose;
        out += '$';
        copied = begin + p + 1;
      }
    }
    begin = end + 1;
  }
  if (copied == 0)
    return;
  out.append(text, copied);
  text.swap(out);
}

namespace {

// Every comment's inside becomes a K token and every unclosed "<!--" gets a U token for its "<".
void shield_comments(std::string &text, std::vector<std::string> &comments) {
  const CommentScan scan = scan_comments(text);
  if (scan.comments.empty() && scan.unclosed.empty())
    return;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t u = 0;
  auto unclosed_before = [&](std::size_t pos) {
    for (; u < scan.unclosed.size() && scan.unclosed[u] < pos; ++u) {
      out.append(text, copied, scan.unclosed[u] - copied);
      out += make_token('U', "");
      copied = scan.unclosed[u] + 1;
    }
  };
  for (const auto &[begin, end] : scan.comments) {
    unclosed_before(begin);
    out.append(text, copied, begin + 4 - copied);
    comments.emplace_back(text, begin + 4, end - 3 - (begin + 4));
    out += make_token('K', std::to_string(comments.size() - 1));
    out += "-->";
    copied = end;
  }
  unclosed_before(text.size());
  out.append(text, copied);
  text.swap(out);
}

} // namespace

namespace {

// The number a placeholder's digits give, when they are written as placeholders are made: no
// leading zeros, and small enough to index a table.
bool placeholder_number(std::string_view digits, std::size_t &n) {
  if (digits.empty() || digits.size() > 15 || (digits.size() > 1 && digits[0] == '0'))
    return false;
  n = 0;
  for (char c : digits)
    n = n * 10 + static_cast<std::size_t>(c - '0');
  return true;
}

// Whether a token written now, for a placeholder that ends at md[end], stands alone on its line:
// only blanks and quote markers before it, only blanks after it.
bool alone_on_line(const std::string &out, std::string_view md, std::size_t end) {
  for (std::size_t k = out.size(); k > 0 && out[k - 1] != '\n'; --k)
    if (out[k - 1] != ' ' && out[k - 1] != '\t' && out[k - 1] != '>')
      return false;
  for (std::size_t k = end; k < md.size() && md[k] != '\n' && md[k] != '\r'; ++k)
    if (md[k] != ' ' && md[k] != '\t')
      return false;
  return true;
}

// Appends `md` as cmark gets it (see shield_text), before comments and code span pipes are
// looked at.
void append_shielded(ShieldedText &shielded, std::string_view md, bool placeholders,
                     const std::vector<std::string> *code_sources) {
  std::string &out = shielded.md;
  std::size_t &tokens = shielded.tokens;
  const char lt = placeholders ? '<' : '\xEE'; // without placeholders "<" needs no look
  std::size_t i = 0;
  while (i < md.size()) {
    const std::size_t j = find_byte_of(md, i, lt, '\xEE', '\r');
    out.append(md.substr(i, j - i));
    if (j == md.size())
      break;
    i = j;
    if (md[j] == '\r') { // CR LF and lone CR end lines
      out += '\n';
      i += md.substr(j, 2) == "\r\n" ? 2 : 1;
      continue;
    }
    const std::string_view rest = md.substr(j);
    if (placeholders &&
        (rest.starts_with(kCodePlaceholder) || rest.starts_with(kMathPlaceholder))) {
      const std::size_t d0 = kCodePlaceholder.size();
      const std::size_t d1 = digits_end(rest, d0);
      if (d1 > d0 && rest.substr(d1).starts_with("-->")) {
        const bool code = rest[4] == 'C';
        const std::string_view digits = rest.substr(d0, d1 - d0);
        std::size_t n = 0;
        if (code && code_sources && placeholder_number(digits, n) && n < code_sources->size()) {
          // The source holds no placeholder of its own: it is copied as text.
          append_shielded(shielded, (*code_sources)[n], false, nullptr);
        } else {
          const bool lone = alone_on_line(out, md, j + d1 + 3);
          out += '$';
          out += kTokOpen;
          out += code ? 'C' : 'M';
          out += digits;
          if (lone)
            out += ' ';
          out += kTokClose;
          out += '$';
          ++tokens;
        }
        i += d1 + 3;
        continue;
      }
    } else if (rest.starts_with(kTokOpen) || rest.starts_with(kSentOpen)) {
      out += make_token(rest.starts_with(kTokOpen) ? 'P' : 'Q', "");
      ++tokens;
      i += kTokOpen.size();
      continue;
    }
    out += md[j];
    ++i;
  }
}

} // namespace

ShieldedText shield_text(std::string_view md, bool placeholders,
                         const std::vector<std::string> *code_sources) {
  ShieldedText shielded;
  shielded.md.reserve(md.size() + md.size() / 8);
  append_shielded(shielded, md, placeholders, code_sources);
  std::string &out = shielded.md;
  // Placeholders are tokens by now: one inside a comment does not end it.
  if (out.find("<!--") != npos)
    shield_comments(out, shielded.comments);
  shield_code_span_pipes(out);
  return shielded;
}

Token token_at(std::string_view s, std::size_t i) {
  Token t;
  const std::string_view rest = s.substr(i);
  const bool raw = rest.starts_with(kTokOpen);
  if (!raw && !rest.starts_with(kTokOpenUrl))
    return t;
  std::size_t p = raw ? kTokOpen.size() : kTokOpenUrl.size();
  if (p >= rest.size())
    return t;
  const char kind = rest[p++];
  std::size_t q = p;
  if (kind == 'C' || kind == 'M' || kind == 'K' || kind == 'H') {
    q = digits_end(rest, p);
    if (q == p)
      return t;
  } else if (kind != 'P' && kind != 'Q' && kind != 'V' && kind != 'U') {
    return t;
  }
  // A code or math token that stands alone on its line has a blank before its close.
  if (raw && (kind == 'C' || kind == 'M') && q < rest.size() && rest[q] == ' ')
    ++q;
  const std::string_view close = raw ? kTokClose : kTokCloseUrl;
  if (!rest.substr(q).starts_with(close))
    return t;
  t.length = q + close.size();
  t.kind = kind;
  t.digits = rest.substr(p, q - p);
  if (!t.digits.empty() && t.digits.back() == ' ')
    t.digits.remove_suffix(1);
  return t;
}

namespace {

std::size_t token_number(std::string_view digits) {
  std::size_t n = 0;
  for (char c : digits) {
    if (n > (SIZE_MAX - 9) / 10)
      return SIZE_MAX;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// Appends the text a token other than H and K stood for (the callers write those).
void append_token(std::string &out, const Token &t, bool raw) {
  switch (t.kind) {
  case 'C':
  case 'M':
    out += t.kind == 'C' ? kCodePlaceholder : kMathPlaceholder;
    out += t.digits;
    out += "-->";
    break;
  case 'P':
    out += raw ? kTokOpen : kTokOpenUrl;
    break;
  case 'V': // as cmark writes a "|" in a link target
    out += raw ? std::string_view("|") : std::string_view("%7C");
    break;
  case 'U': // the "<" of an unclosed comment opener is text
    out += raw ? std::string_view("&lt;") : std::string_view("%3C");
    break;
  default:
    out += raw ? kSentOpen : std::string_view("%EE%80%82");
    break;
  }
}

// Calls on_text for the stretches between tokens and on_token for each token; the dollars
// around a code, math or pipe token go with it.
template <class OnText, class OnToken>
void for_each_token(std::string_view s, OnText &&on_text, OnToken &&on_token) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t j = find_byte_of(s, i, '\xEE', '%', '%');
    if (j == s.size()) {
      on_text(s.substr(i));
      break;
    }
    const Token t = token_at(s, j);
    if (t.length == 0) {
      on_text(s.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    std::size_t text_end = j, after = j + t.length;
    if (t.kind == 'C' || t.kind == 'M' || t.kind == 'V') {
      if (j > i && s[j - 1] == '$')
        --text_end;
      if (after < s.size() && s[after] == '$')
        ++after;
    }
    on_text(s.substr(i, text_end - i));
    on_token(t, s[j] == '\xEE');
    i = after;
  }
}

// A comment's inside, raw or escaped. A "-->" inside it (only fenced code can hold one) would
// end the comment early on the page, so it is written "--&gt;" there.
void append_comment(std::string &out, std::string_view inside, bool escaped) {
  for_each_token(
      inside,
      [&](std::string_view text) {
        if (escaped) {
          text::append_html_escaped(out, text, true);
          return;
        }
        for (std::size_t at = text.find("-->"); at != npos; at = text.find("-->")) {
          out.append(text.substr(0, at)).append("--&gt;");
          text.remove_prefix(at + 3);
        }
        out += text;
      },
      [&](const Token &t, bool raw) { append_token(out, t, raw); });
}

} // namespace

void append_unshielded(std::string &out, std::string_view html,
                       const std::vector<std::string> &comments,
                       const std::vector<std::string> *heading_ids) {
  for_each_token(
      html, [&](std::string_view text) { out += text; },
      [&](const Token &t, bool raw) {
        if (t.kind == 'H') {
          // "<hN>" has just been written.
          const std::size_t n = token_number(t.digits);
          const std::size_t size = out.size();
          if (raw && heading_ids && n < heading_ids->size() && size >= 4 &&
              out.compare(size - 4, 2, "<h") == 0 && out[size - 2] >= '1' && out[size - 2] <= '6' &&
              out[size - 1] == '>') {
            out.pop_back();
            out.append(" id=\"").append((*heading_ids)[n]).append("\">");
          }
          return;
        }
        if (t.kind != 'K') {
          append_token(out, t, raw);
          return;
        }
        const std::size_t n = token_number(t.digits);
        if (n >= comments.size())
          return;
        // Where cmark took the comment for text (in code) it escaped its "<!--".
        append_comment(out, comments[n], !raw || out.ends_with("&lt;!--"));
      });
}

std::string heading_token(std::size_t n) {
  return make_token('H', std::to_string(n));
}

std::string resolve_tokens(std::string_view s, const std::vector<std::string> *code_texts,
                           const std::vector<std::string> *math_texts) {
  std::string out;
  for_each_token(
      s, [&](std::string_view text) { out += text; },
      [&](const Token &t, bool raw) {
        const std::vector<std::string> *texts = t.kind == 'C'   ? code_texts
                                                : t.kind == 'M' ? math_texts
                                                                : nullptr;
        if (!raw || !texts)
          return;
        const std::size_t n = token_number(t.digits);
        if (n < texts->size())
          out += (*texts)[n];
      });
  return out;
}

bool is_lone_token(std::string_view line) {
  std::string_view core = trim_ascii(line);
  if (core.size() < 2 || core.front() != '$' || core.back() != '$')
    return false;
  core = core.substr(1, core.size() - 2);
  if (!core.starts_with(kTokOpen))
    return false;
  const Token t = token_at(core, 0);
  return t.length == core.size() && (t.kind == 'C' || t.kind == 'M');
}

} // namespace vaskit::markdown::detail
