// Collapsible sections and lists written the way Notion exports them need a little help before
// rendering: details content is rendered as Markdown, and list items get the blank line that a
// list after a text line needs.
#include "core/re.hpp"
#include "formats/markdown/fences.hpp"
#include "tools/prosett/stages.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vaskit::prosett {
namespace {

// The opening details tag that `text` ends with ("<details open>"), or an empty view.
std::string_view trailing_details_tag(std::string_view text) {
  if (text.empty() || text.back() != '>')
    return {};
  const std::size_t lt = text.rfind('<');
  if (lt == std::string_view::npos)
    return {};
  static const re::Pattern tag(R"(<details(?:\s[^<>]*)?>)", re::IGNORECASE);
  return tag.fullmatch(text.substr(lt)) ? text.substr(lt) : std::string_view{};
}

// Both patterns below may begin almost anywhere (white space before a tag, any character before a
// line break), so a plain scan tries them at every character. These scans try them only where
// a match can begin, and find the same matches: the leftmost, after the end of the last one.

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

// One replacement in a text: [begin, end) becomes `prefix` followed by the piece
// [keep_begin, keep_end) of the text being edited.
struct Edit {
  std::size_t begin, end;
  std::string_view prefix;
  std::size_t keep_begin = 0, keep_end = 0;
};

// `text` with `edits` (in text order, not overlapping) made.
re::Utf8Text apply_edits(re::Utf8 text, const std::vector<Edit> &edits) {
  re::Utf8Text out;
  out.reserve(text.size() + edits.size() * 24);
  std::size_t copied = 0;
  for (const Edit &e : edits) {
    out.append(text.substr(copied, e.begin - copied));
    out.append_checked(e.prefix);
    out.append(text.substr(e.keep_begin, e.keep_end - e.keep_begin));
    copied = e.end;
  }
  out.append(text.substr(copied));
  return out;
}

// Every match of `pattern` replaced by the fixed text `with`.
std::vector<Edit> replace_all(const re::Pattern &pattern, re::Utf8 text, std::string_view with) {
  std::vector<Edit> edits;
  for (const auto &m : pattern.finditer(text))
    edits.push_back({m.start(), m.end(), with});
  return edits;
}

// Summary tags with the white space before them: the edits `fn` makes of each match.
template <class Fn>
std::vector<Edit> replace_summaries(const re::Pattern &summary, re::Utf8 text, Fn &&fn) {
  static const re::Pattern summary_tag(R"(<summary>)", re::IGNORECASE);
  std::vector<Edit> edits;
  const std::string_view s = text.view();
  std::size_t pos = 0;
  while (pos <= s.size()) {
    const auto tag = summary_tag.search(text, pos);
    if (!tag)
      break;
    // A match ends its white space at a summary tag: it begins in the run of white space
    // before the first tag, or later. Other white space than ASCII is left to the pattern.
    std::size_t from = tag->start();
    while (from > pos && is_ascii_space(s[from - 1]))
      --from;
    if (from > pos && static_cast<unsigned char>(s[from - 1]) >= 0x80)
      from = pos;
    const auto m = summary.search(text, from);
    if (!m)
      break;
    if (auto edit = fn(*m))
      edits.push_back(*edit);
    pos = m->end();
  }
  return edits;
}

// The list fix: `list_item` begins with the character before a line break.
void separate_list_items(const re::Pattern &list_item, re::Utf8 text, re::Utf8Text &out) {
  const std::string_view s = text.view();
  std::size_t pos = 0, copied = 0, nl = 0;
  while ((nl = s.find('\n', std::max(pos, nl) + 1)) != std::string_view::npos) {
    // Only a list marker after the break can begin a match; "\d" takes any decimal digit, so a
    // line that begins with another character than ASCII is left to the pattern.
    std::size_t q = nl + 1;
    while (q < s.size() && (s[q] == ' ' || s[q] == '\t'))
      ++q;
    const bool bullet =
        q + 1 < s.size() && (s[q] == '-' || s[q] == '*' || s[q] == '+') && s[q + 1] == ' ';
    const bool number = q == nl + 1 && q < s.size() &&
                        ((s[q] >= '0' && s[q] <= '9') || static_cast<unsigned char>(s[q]) >= 0x80);
    if (!bullet && !number)
      continue;
    std::size_t c = nl - 1; // the character before the break
    while (c > pos && (static_cast<unsigned char>(s[c]) & 0xC0) == 0x80)
      --c;
    if (c < pos || (static_cast<unsigned char>(s[c]) & 0xC0) == 0x80 || s[c] == '\n')
      continue;
    const auto m = list_item.match(text, c);
    if (!m)
      continue;
    // The template \1\n\n\2 and a space, filled without a parse of it.
    out.append(text.substr(copied, m->start() - copied));
    out.append(m->group_text(1));
    out.append_checked("\n\n");
    out.append(m->group_text(2));
    out.append_checked(" ");
    copied = pos = m->end();
    nl = pos - 1;
  }
  out.append(text.substr(copied));
}

void repair_segment(re::Utf8 segment, re::Utf8Text &out) {
  static const re::Pattern details(R"(<details(?![^>]*markdown=))", re::IGNORECASE);
  static const re::Pattern summary(
      R"((?<!<details markdown="1">)(?<!<details>)\s*(<summary>[\s\S]*?</summary>))",
      re::IGNORECASE);
  static const re::Pattern doubled(R"(<details markdown="1">\s*<details markdown="1">)",
                                   re::IGNORECASE);
  static const re::Pattern list_item(R"(([^\n])\n([ \t]*[-*+]|\d+\.) )");

  // A stretch where no "<" is followed by a letter that can begin "details" or "summary" in
  // any case ("ſ" folds to "s") only needs the list fix.
  const std::string_view plain = segment.view();
  bool tags = false;
  for (std::size_t lt = plain.find('<'); lt != std::string_view::npos && !tags;
       lt = plain.find('<', lt + 1)) {
    const std::string_view after = plain.substr(lt + 1, 2);
    tags = (!after.empty() && std::string_view("dDsS").find(after[0]) != std::string_view::npos) ||
           after == "\xC5\xBF";
  }
  if (!tags) {
    separate_list_items(list_item, segment, out);
    return;
  }
  re::Utf8Text text(segment);
  // A tag written in a code span is code, shown as written. The tag steps look for matches in a
  // copy whose code spans are all backticks, and make each edit in both texts; edits never
  // touch a span, so the spans stay where they are in the copy.
  std::optional<re::Utf8Text> masked;
  if (const auto spans = markdown::code_spans(segment.view()); !spans.empty()) {
    std::string copy(segment.view());
    for (const auto &[begin, end] : spans)
      std::fill(copy.begin() + static_cast<std::ptrdiff_t>(begin),
                copy.begin() + static_cast<std::ptrdiff_t>(end), '`');
    masked = re::Utf8Text::check(std::move(copy));
  }
  const auto matched_in = [&] { return masked ? masked->view() : text.view(); };
  const auto edit = [&](const std::vector<Edit> &edits) {
    if (edits.empty())
      return;
    text = apply_edits(text.view(), edits);
    if (masked)
      masked = apply_edits(masked->view(), edits);
  };

  edit(replace_all(details, matched_in(), R"(<details markdown="1")"));
  edit(replace_summaries(summary, matched_in(), [](const re::Match &m) -> std::optional<Edit> {
    // A summary that already follows a details tag (with attributes, or after white space)
    // belongs to it: a second opening tag would leave a details element that never closes.
    const std::string_view before = m.subject().substr(0, m.start(1));
    std::size_t end = before.size();
    while (end > 0 &&
           std::string_view(" \t\n\r\f\v").find(before[end - 1]) != std::string_view::npos)
      --end;
    const std::string_view tag = trailing_details_tag(before.substr(0, end));
    static const re::Pattern known_tag(R"(<details(?: markdown="1")?>)", re::IGNORECASE);
    if (!tag.empty() && !known_tag.fullmatch(tag)) {
      if (m.start(1) == m.start(0))
        return std::nullopt;
      return Edit{m.start(), m.end(), "\n", m.start(1), m.end(1)};
    }
    // The two tags the look-behinds know get a second opening tag, which the next step
    // merges into the first.
    return Edit{m.start(), m.end(), "\n<details markdown=\"1\">\n", m.start(1), m.end(1)};
  }));
  edit(replace_all(doubled, matched_in(), R"(<details markdown="1">)"));
  separate_list_items(list_item, text.view(), out);
}

} // namespace

std::string preprocess_details_and_lists(std::string_view md_content) {
  return preprocess_details_and_lists(re::Utf8::check(md_content)).release();
}

re::Utf8Text preprocess_details_and_lists(re::Utf8 md_content) {
  re::Utf8Text out;
  out.reserve(md_content.size() + md_content.size() / 16);
  rewrite_outside(md_content, markdown::code_and_comment_ranges(md_content.view()), out,
                  repair_segment);
  return out;
}

} // namespace vaskit::prosett
