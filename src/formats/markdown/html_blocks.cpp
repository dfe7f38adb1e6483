#include "formats/markdown/html_blocks.hpp"

#include "formats/markdown/detail.hpp"
#include "formats/markdown/fences.hpp"
#include "formats/markdown/tokens.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace vaskit::markdown::detail {
namespace {

// Elements whose content may be Markdown blocks when any element may carry the attribute.
constexpr std::array<std::string_view, 20> kBlockContainers = {
    "article",  "aside",      "blockquote", "details", "dialog",  "div",    "dl",
    "fieldset", "figcaption", "figure",     "footer",  "form",    "header", "hgroup",
    "main",     "menu",       "nav",        "ol",      "section", "ul"};
// Block elements that hold text, not blocks: their Markdown content is rendered inline.
constexpr std::array<std::string_view, 14> kTextBlocks = {
    "address", "dd", "dt", "h1", "h2", "h3", "h4", "h5", "h6", "legend", "li", "p", "td", "th"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N> &names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string sentinel(std::size_t id, bool closing) {
  std::string s = "<!--";
  s += kSentOpen;
  if (closing)
    s += '/';
  s += std::to_string(id);
  s += kSentClose;
  s += "-->";
  return s;
}

struct Attr {
  std::string_view raw;
  std::string_view name;
  bool has_value = false;
  std::string_view value;
};

// Attributes of a start tag, from the text between the tag name and ">".
std::vector<Attr> parse_attrs(std::string_view s) {
  std::vector<Attr> attrs;
  std::size_t i = 0;
  auto skip_ws = [&] {
    while (i < s.size() && (is_ascii_space(s[i]) || s[i] == '/'))
      ++i;
  };
  while (true) {
    skip_ws();
    if (i >= s.size())
      break;
    Attr a;
    const std::size_t start = i;
    while (i < s.size() && !is_ascii_space(s[i]) && s[i] != '=' && s[i] != '/')
      ++i;
    if (i == start) { // a stray "=": skip it
      ++i;
      continue;
    }
    a.name = s.substr(start, i - start);
    std::size_t j = i;
    while (j < s.size() && is_ascii_space(s[j]))
      ++j;
    if (j < s.size() && s[j] == '=') {
      ++j;
      while (j < s.size() && is_ascii_space(s[j]))
        ++j;
      a.has_value = true;
      if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
        const std::size_t close = s.find(s[j], j + 1);
        const std::size_t end = close == npos ? s.size() : close;
        a.value = s.substr(j + 1, end - j - 1);
        i = close == npos ? s.size() : close + 1;
      } else {
        const std::size_t v = j;
        while (j < s.size() && !is_ascii_space(s[j]))
          ++j;
        a.value = s.substr(v, j - v);
        i = j;
      }
    }
    a.raw = s.substr(start, i - start);
    attrs.push_back(a);
  }
  return attrs;
}

bool is_markdown_attr(const Attr &a) {
  return a.name.size() == 8 && starts_with_ci(a.name, 0, "markdown");
}

// Whether the tag asks for its content to be rendered as Markdown.
bool wants_markdown(const std::vector<Attr> &attrs) {
  for (const Attr &a : attrs)
    if (is_markdown_attr(a))
      return !a.has_value || a.value == "1" || a.value == "block" || a.value == "span";
  return false;
}

std::string clean_open_tag(std::string_view name, const std::vector<Attr> &attrs) {
  std::string tag = "<";
  tag += name;
  for (const Attr &a : attrs) {
    if (is_markdown_attr(a))
      continue;
    tag += ' ';
    tag += a.raw;
  }
  tag += '>';
  return tag;
}

class ElementMarker {
public:
  explicit ElementMarker(std::string_view text)
      : text_(text), fenced_(fenced_ranges(text)), spans_(code_spans_outside(text, fenced_)) {
    for (std::size_t i = text_.find("</"); i != npos; i = text_.find("</", i + 2))
      if (starts_with_ci(text_, i, "</summary"))
        summary_close_.push_back(i);
  }

  MarkedText run();

private:
  struct Frame {
    bool raw;            // an element of the same name without the markdown attribute
    std::size_t element; // npos for the document and for raw elements
    std::size_t strip;   // columns of leading white space taken from its lines
    std::string prefix;  // what its lines begin with instead
    std::string name;    // empty for the document
  };

  // Whether the line that begins at `ls` lies in a fenced block. Lines are asked in text order.
  bool fenced_line(std::size_t ls) {
    while (fence_ < fenced_.size() && fenced_[fence_].second <= ls)
      ++fence_;
    return fence_ < fenced_.size() && fenced_[fence_].first <= ls;
  }
  // The same for any position, in any order.
  bool in_fence(std::size_t pos) const {
    const auto after = std::upper_bound(
        fenced_.begin(), fenced_.end(), pos,
        [](std::size_t p, const std::pair<std::size_t, std::size_t> &r) { return p < r.first; });
    return after != fenced_.begin() && pos < std::prev(after)->second;
  }
  // The end of the code span that holds `pos`, or npos: a tag written in code is code.
  std::size_t code_span_end(std::size_t pos) const {
    const auto after = std::upper_bound(
        spans_.begin(), spans_.end(), pos,
        [](std::size_t p, const std::pair<std::size_t, std::size_t> &r) { return p < r.first; });
    return after != spans_.begin() && pos < std::prev(after)->second ? std::prev(after)->second
                                                                     : npos;
  }
  std::size_t line_end_at(std::size_t ls) const {
    const std::size_t nl = text_.find('\n', ls);
    return nl == npos ? text_.size() : nl;
  }
  // The column at which `pos` stands on the line that begins at `ls`.
  std::size_t column(std::size_t ls, std::size_t pos) const {
    std::size_t col = 0;
    for (std::size_t p = ls; p < pos; ++p)
      col = text_[p] == '\t' ? (col / 4 + 1) * 4 : col + 1;
    return col;
  }
  // Offset after up to `cols` columns of leading white space of the line at `ls`.
  std::size_t dedent(std::size_t ls, std::size_t le, std::size_t cols) const {
    std::size_t col = 0, p = ls;
    while (p < le && col < cols && (text_[p] == ' ' || text_[p] == '\t')) {
      col = text_[p] == '\t' ? (col / 4 + 1) * 4 : col + 1;
      ++p;
    }
    return p;
  }
  // Whether `lead` holds nothing but blanks and list markers: a tag after it opens the item.
  static bool only_list_markers(std::string_view lead) {
    for (std::size_t p = 0; p < lead.size();) {
      if (lead[p] == ' ' || lead[p] == '\t') {
        ++p;
        continue;
      }
      const std::size_t marker = list_marker_length(lead, p, lead.size());
      if (marker == 0)
        return false;
      p += marker;
    }
    return true;
  }
  // The lower-case name of a Markdown-capable element whose tag name starts at `at` (after "<"
  // or "</"), else empty. The name must end before the line does.
  std::string element_name(std::size_t at, std::size_t le) const {
    std::size_t e = at;
    while (e < le && (is_ascii_alpha(text_[e]) || is_digit(text_[e])))
      ++e;
    if (e == at || !is_ascii_alpha(text_[at]) || e - at > 10)
      return {};
    std::string name;
    for (std::size_t k = at; k < e; ++k)
      name += ascii_lower(text_[k]);
    return listed(kBlockContainers, name) || listed(kTextBlocks, name) ? name : std::string();
  }

  void line(const std::string &prefix, std::string_view content) {
    out_.md += prefix;
    out_.md += content;
    out_.md += '\n';
  }
  // Ends whatever block the text before has left open.
  void blank_line() {
    if (!out_.md.empty() && !out_.md.ends_with("\n\n"))
      out_.md += '\n';
  }
  void close_element(const Frame &f) {
    line(f.prefix, sentinel(f.element, true));
    if (f.prefix.empty())
      out_.md += '\n';
  }

  std::string_view text_;
  std::vector<std::pair<std::size_t, std::size_t>> fenced_; // closed fenced blocks
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // code spans outside them
  std::size_t fence_ = 0;                                   // the first one not yet passed
  std::vector<std::size_t> summary_close_; // offsets of every "</summary", any case
  MarkedText out_;
};

MarkedText ElementMarker::run() {
  out_.md.reserve(text_.size() + text_.size() / 16);
  std::vector<Frame> stack{{false, npos, 0, {}, {}}};
  std::size_t resume = npos; // continue inside a line after a multi-line summary
  for (std::size_t ls = 0, next_ls = 0; ls < text_.size(); ls = next_ls) {
    // Outside every element, lines without a "<" are copied as they stand, all at once.
    if (stack.size() == 1 && resume == npos) {
      const void *lt = std::memchr(text_.data() + ls, '<', text_.size() - ls);
      const std::size_t at =
          lt ? static_cast<std::size_t>(static_cast<const char *>(lt) - text_.data())
             : text_.size();
      const std::size_t nl = at == ls ? npos : text_.rfind('\n', at - 1);
      const std::size_t line = nl == npos || nl < ls ? ls : nl + 1;
      out_.md.append(text_.substr(ls, line - ls));
      ls = line;
      if (ls >= text_.size())
        break;
    }
    const std::size_t le = line_end_at(ls);
    const bool has_nl = le < text_.size();
    next_ls = has_nl ? le + 1 : text_.size();
    const std::size_t line_body = dedent(ls, le, stack.back().strip);
    bool touched = resume != npos;
    std::size_t i = touched ? resume : line_body;
    resume = npos;
    if (fenced_line(ls) && !touched) {
      out_.md += stack.back().prefix;
      out_.md.append(text_.substr(i, le - i));
      if (has_nl)
        out_.md += '\n';
      continue;
    }
    std::size_t emit_from = i;
    bool jumped = false;
    // The text before a tag on its line, as a line of its own; only a line's first piece keeps
    // its indentation.
    auto flush = [&](std::size_t to) {
      std::string_view piece = text_.substr(emit_from, to - emit_from);
      if (is_blank(piece))
        return;
      if (emit_from != line_body || touched)
        piece.remove_prefix(std::min(piece.find_first_not_of(" \t"), piece.size()));
      line(stack.back().prefix, piece);
    };
    while (true) {
      // Only this line is searched: a search to the next "<" anywhere would read the text again
      // for every line.
      if (i >= le)
        break;
      const void *lt = std::memchr(text_.data() + i, '<', le - i);
      if (!lt)
        break;
      i = static_cast<std::size_t>(static_cast<const char *>(lt) - text_.data());
      const bool closing = i + 1 < le && text_[i + 1] == '/';
      const std::string name = element_name(i + (closing ? 2 : 1), le);
      const std::size_t name_end = i + (closing ? 2 : 1) + name.size();
      if (name.empty() || name_end >= le) {
        ++i;
        continue;
      }
      if (const std::size_t span_end = code_span_end(i); span_end != npos) {
        i = span_end;
        continue;
      }
      if (!closing) {
        const char after = text_[name_end];
        if (!(is_ascii_space(after) || after == '>' || after == '/')) {
          ++i;
          continue;
        }
        // A quoted ">" does not end the tag; an unquoted "<" starts another one, so a line full
        // of unclosed tags is still read once.
        std::size_t gt = name_end;
        char quote = 0;
        for (; gt < le; ++gt) {
          const char c = text_[gt];
          if (quote) {
            if (c == quote)
              quote = 0;
          } else if (c == '"' || c == '\'') {
            quote = c;
          } else if (c == '>') {
            break;
          } else if (c == '<') {
            gt = le;
            break;
          }
        }
        if (gt >= le) {
          ++i;
          continue;
        }
        const std::vector<Attr> attrs = parse_attrs(text_.substr(name_end, gt - name_end));
        if (!wants_markdown(attrs)) {
          // Counted only to find which closing tag is the Markdown element's own.
          if (stack.back().name == name)
            stack.push_back({true, npos, stack.back().strip, stack.back().prefix, name});
          i = gt + 1;
          continue;
        }
        const Frame &parent = stack.back();
        const std::size_t id = out_.elements.size();
        out_.elements.push_back({clean_open_tag(name, attrs), "", "</" + name + ">",
                                 std::string(text_.substr(i, gt + 1 - i)), "",
                                 listed(kTextBlocks, name)});
        // The sentinel stays in the container the tag was in: behind the list markers that
        // open its item, or at the indentation of its line after other text.
        const std::string_view lead = text_.substr(emit_from, i - emit_from);
        std::string sentinel_lead;
        std::size_t strip;
        if (emit_from == line_body && !touched && only_list_markers(lead)) {
          sentinel_lead = lead;
          strip = column(ls, i);
        } else {
          flush(i);
          std::size_t lead_end = line_body;
          while (lead_end < le && (text_[lead_end] == ' ' || text_[lead_end] == '\t'))
            ++lead_end;
          sentinel_lead = text_.substr(line_body, lead_end - line_body);
          strip = column(ls, lead_end);
        }
        std::string prefix =
            parent.prefix + std::string(strip - std::min(strip, column(ls, line_body)), ' ');
        if (prefix.empty())
          blank_line();
        line(parent.prefix, sentinel_lead + sentinel(id, false));
        stack.push_back({false, id, strip, std::move(prefix), name});

        const std::size_t tag_begin = i;
        i = gt + 1;
        emit_from = i;
        touched = true;
        if (name != "details")
          continue;
        // The summary stays raw HTML; it may follow on the same line or on a later one.
        std::size_t k = i;
        while (k < text_.size() && (is_blank_char(text_[k]) || text_[k] == '\n')) {
          if (text_[k] == '\n' && k + 1 < text_.size() && in_fence(k + 1))
            break;
          ++k;
        }
        if (!starts_with_ci(text_, k, "<summary") || k + 8 >= text_.size() ||
            !(is_ascii_space(text_[k + 8]) || text_[k + 8] == '>'))
          continue;
        const auto close = std::lower_bound(summary_close_.begin(), summary_close_.end(), k);
        if (close == summary_close_.end())
          continue;
        std::size_t end = *close + 9;
        while (end < text_.size() && is_ascii_space(text_[end]))
          ++end;
        if (end >= text_.size() || text_[end] != '>')
          continue;
        ++end;
        out_.elements[id].summary = std::string(text_.substr(k, end - k));
        out_.elements[id].open_source = std::string(text_.substr(tag_begin, end - tag_begin));
        if (end <= le) {
          i = end;
          emit_from = end;
          continue;
        }
        // Resume after the summary on its last line.
        const std::size_t nl = text_.rfind('\n', end - 1);
        const std::size_t target = nl == npos ? 0 : nl + 1;
        const std::size_t target_end = line_end_at(target);
        if (end >= target_end) {
          next_ls = target_end < text_.size() ? target_end + 1 : text_.size();
        } else {
          next_ls = target;
          resume = end;
        }
        jumped = true;
        break;
      }
      std::size_t k = name_end;
      while (k < le && is_ascii_space(text_[k]))
        ++k;
      if (k >= le || text_[k] != '>') {
        ++i;
        continue;
      }
      if (stack.back().name != name) { // a closing tag of no open element stays as it is
        i = k + 1;
        continue;
      }
      if (stack.back().raw) {
        stack.pop_back();
        i = k + 1;
        continue;
      }
      flush(i);
      out_.elements[stack.back().element].close_source = std::string(text_.substr(i, k + 1 - i));
      close_element(stack.back());
      stack.pop_back();
      i = k + 1;
      emit_from = i;
      touched = true;
    }
    if (jumped)
      continue;
    if (!touched) {
      out_.md += stack.back().prefix;
      out_.md.append(text_.substr(emit_from, le - emit_from));
      if (has_nl)
        out_.md += '\n';
    } else {
      flush(le);
    }
  }
  while (stack.size() > 1) {
    if (!stack.back().raw) {
      if (!out_.md.empty() && out_.md.back() != '\n')
        out_.md += '\n';
      close_element(stack.back());
    }
    stack.pop_back();
  }
  return std::move(out_);
}

} // namespace

MarkedText mark_html_elements(std::string_view text) {
  return ElementMarker(text).run();
}

bool sentinel_at(std::string_view s, std::size_t j, SentinelHit &hit) {
  if (j >= 4 && s.substr(j - 4, 4) == "<!--") {
    hit.begin = j - 4;
    hit.escaped = false;
  } else if (j >= 7 && s.substr(j - 7, 7) == "&lt;!--") {
    hit.begin = j - 7;
    hit.escaped = true;
  } else {
    return false;
  }
  std::size_t d0 = j + kSentOpen.size();
  hit.closing = d0 < s.size() && s[d0] == '/';
  if (hit.closing)
    ++d0;
  const std::size_t d1 = digits_end(s, d0);
  if (d1 == d0 || d1 - d0 > 15 || !s.substr(d1).starts_with(kSentClose))
    return false;
  const std::string_view tail = hit.escaped ? "--&gt;" : "-->";
  const std::size_t t0 = d1 + kSentClose.size();
  if (!s.substr(t0).starts_with(tail))
    return false;
  hit.id = 0;
  for (std::size_t k = d0; k < d1; ++k)
    hit.id = hit.id * 10 + static_cast<std::size_t>(s[k] - '0');
  hit.end = t0 + tail.size();
  return true;
}

} // namespace vaskit::markdown::detail
