#include "formats/markdown/fences.hpp"

#include "formats/markdown/detail.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace vaskit::markdown {

std::size_t detail::list_marker_length(std::string_view md, std::size_t pos, std::size_t end) {
  std::size_t q = pos;
  if (q < end && (md[q] == '-' || md[q] == '*' || md[q] == '+')) {
    ++q;
  } else {
    while (q < end && q - pos < 9 && md[q] >= '0' && md[q] <= '9')
      ++q;
    if (q == pos || q >= end || (md[q] != '.' && md[q] != ')'))
      return 0;
    ++q;
  }
  if (q < end && (md[q] == ' ' || md[q] == '\t'))
    return q - pos;
  return 0;
}

namespace {

using Range = std::pair<std::size_t, std::size_t>;

constexpr std::size_t kTabStop = 4;

struct Line {
  std::size_t begin;
  std::size_t end;  // before the line feed (or the end of the text)
  std::size_t next; // start of the next line
};

Line line_at(std::string_view md, std::size_t begin) {
  const std::size_t lf = md.find('\n', begin);
  if (lf == std::string_view::npos)
    return {begin, md.size(), md.size()};
  return {begin, lf, lf + 1};
}

// Skips up to `depth` block-quote markers (up to three spaces, ">", one optional space or tab).
// Returns how many were found; `pos` moves behind them.
std::size_t skip_quote_markers(std::string_view md, std::size_t &pos, std::size_t end,
                               std::size_t depth) {
  std::size_t found = 0;
  while (found < depth) {
    std::size_t q = pos;
    for (int spaces = 0; spaces < 3 && q < end && md[q] == ' '; ++spaces)
      ++q;
    if (q >= end || md[q] != '>')
      break;
    ++q;
    if (q < end && (md[q] == ' ' || md[q] == '\t'))
      ++q;
    pos = q;
    ++found;
  }
  return found;
}

void advance_column(char c, std::size_t &col) {
  col = c == '\t' ? (col / kTabStop + 1) * kTabStop : col + 1;
}

std::size_t run_length(std::string_view md, std::size_t pos, std::size_t end, char c) {
  std::size_t q = pos;
  while (q < end && md[q] == c)
    ++q;
  return q - pos;
}

bool only_blanks(std::string_view md, std::size_t pos, std::size_t end) {
  for (; pos < end; ++pos)
    if (md[pos] != ' ' && md[pos] != '\t' && md[pos] != '\r')
      return false;
  return true;
}

struct Opening {
  std::size_t depth;
  std::size_t column;
  std::size_t fence_begin;
  std::size_t fence_length;
  char fence_char;
  std::string_view info;
};

bool parse_opening(std::string_view md, const Line &line, Opening &out) {
  std::size_t pos = line.begin;
  const std::size_t depth = skip_quote_markers(md, pos, line.end, SIZE_MAX);
  std::size_t col = 0;
  for (;;) {
    while (pos < line.end && (md[pos] == ' ' || md[pos] == '\t'))
      advance_column(md[pos++], col);
    const std::size_t marker = detail::list_marker_length(md, pos, line.end);
    if (marker == 0)
      break;
    pos += marker;
    col += marker;
  }
  if (pos >= line.end || (md[pos] != '`' && md[pos] != '~'))
    return false;
  const char c = md[pos];
  const std::size_t n = run_length(md, pos, line.end, c);
  if (n < 3)
    return false;
  std::string_view info = md.substr(pos + n, line.end - pos - n);
  if (!info.empty() && info.back() == '\r')
    info.remove_suffix(1);
  // A backtick in the info text makes the line an inline code span, not a fence.
  if (c == '`' && info.find('`') != std::string_view::npos)
    return false;
  out = {depth, col, pos, n, c, info};
  return true;
}

// Whether `line` closes the fence `open`; `fence_end` receives the end of its fence run.
bool is_closing(std::string_view md, const Line &line, const Opening &open,
                std::size_t &fence_end) {
  std::size_t pos = line.begin;
  if (skip_quote_markers(md, pos, line.end, open.depth) != open.depth)
    return false;
  std::size_t col = 0;
  while (pos < line.end && (md[pos] == ' ' || md[pos] == '\t'))
    advance_column(md[pos++], col);
  if (col < open.column || col > open.column + 3)
    return false;
  const std::size_t n = run_length(md, pos, line.end, open.fence_char);
  if (n < open.fence_length || !only_blanks(md, pos + n, line.end))
    return false;
  fence_end = pos + n;
  return true;
}

// A content line with its quote markers and up to `column` columns of indentation removed.
void append_content_line(std::string_view md, const Line &line, const Opening &open,
                         std::string &code) {
  std::size_t pos = line.begin;
  skip_quote_markers(md, pos, line.end, open.depth);
  std::size_t col = 0;
  while (pos < line.end && col < open.column && (md[pos] == ' ' || md[pos] == '\t')) {
    std::size_t next = col;
    advance_column(md[pos], next);
    ++pos;
    if (next > open.column) // a tab that reaches past the column leaves spaces behind
      code.append(next - open.column, ' ');
    col = next;
  }
  code.append(md.substr(pos, line.end - pos));
}

bool is_blank_line(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// How a non-blank line bears on the paragraph that the lines before it make.
enum class LineKind {
  text,         // continues it
  starts_block, // may begin a block of its own (a list item, a quote, an HTML block)
  single_line,  // may be a block of one line (a heading, a rule, a heading underline, a fence)
};

// Read broadly: taking a line for the start of a block only keeps a span from reaching across
// it, and a line that does begin a block ends the paragraph before it.
LineKind line_kind(std::string_view line) {
  const std::size_t i = line.find_first_not_of(" \t");
  const char c = line[i];
  const auto ends_marker = [&](std::size_t k) {
    return k >= line.size() || line[k] == ' ' || line[k] == '\t' || line[k] == '\r' ||
           line[k] == '\n';
  };
  // Headings, and fences that never close (their backticks open no span), are lines of their own.
  if (c == '#' || line.substr(i).starts_with("```") || line.substr(i).starts_with("~~~"))
    return LineKind::single_line;
  if ((c == '-' || c == '=' || c == '*' || c == '_') &&
      line.find_first_not_of(std::string{c, ' ', '\t', '\r', '\n'}, i) == std::string_view::npos)
    return LineKind::single_line;
  if (c == '>' || c == '<' || ((c == '-' || c == '*' || c == '+') && ends_marker(i + 1)))
    return LineKind::starts_block;
  std::size_t j = i;
  while (j < line.size() && line[j] >= '0' && line[j] <= '9')
    ++j;
  if (j > i && j - i <= 9 && j < line.size() && (line[j] == '.' || line[j] == ')') &&
      ends_marker(j + 1))
    return LineKind::starts_block;
  return LineKind::text;
}

// The code spans of the paragraph [begin, end) of `s`, appended to `spans`. A span runs from a
// run of backticks to the next run of the same length; a run without one is plain text. A
// backslash before a backtick keeps it from opening a span; inside a span it is plain text.
void paragraph_code_spans(std::string_view s, std::size_t begin, std::size_t end,
                          std::vector<Range> &spans) {
  struct Run {
    std::size_t pos, len;
  };
  std::vector<Run> runs;
  for (std::size_t p = s.find('`', begin); p < end; p = s.find('`', p)) {
    const std::size_t run_end = std::min(s.find_first_not_of('`', p), end);
    runs.push_back({p, run_end - p});
    p = run_end;
  }
  if (runs.size() < 2)
    return;
  // The runs of each length, in text order: a closing run is found without a rescan.
  std::map<std::size_t, std::vector<std::size_t>> by_length;
  for (std::size_t i = 0; i < runs.size(); ++i)
    by_length[runs[i].len].push_back(i);
  std::size_t outside = begin; // where the text outside the last span begins
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::size_t pos = runs[i].pos, len = runs[i].len;
    std::size_t backslashes = 0;
    while (pos - backslashes > outside && s[pos - backslashes - 1] == '\\')
      ++backslashes;
    if (backslashes % 2 == 1) {
      ++pos;
      if (--len == 0)
        continue;
    }
    const auto same = by_length.find(len);
    if (same == by_length.end())
      continue;
    const auto next = std::upper_bound(same->second.begin(), same->second.end(), i);
    if (next == same->second.end())
      continue;
    i = *next;
    spans.push_back({pos, runs[i].pos + len});
    outside = spans.back().second;
  }
}

} // namespace

std::vector<Range> code_spans(std::string_view s) {
  std::vector<Range> spans;
  if (s.find('`') == std::string_view::npos)
    return spans;
  std::size_t paragraph = 0, line = 0;
  while (line < s.size()) {
    const std::size_t nl = s.find('\n', line);
    const std::size_t next = nl == std::string_view::npos ? s.size() : nl + 1;
    const std::string_view text = s.substr(line, next - line);
    if (is_blank_line(text)) {
      paragraph_code_spans(s, paragraph, line, spans);
      paragraph = next;
    } else if (const LineKind kind = line_kind(text); kind != LineKind::text) {
      paragraph_code_spans(s, paragraph, line, spans);
      paragraph = line;
      if (kind == LineKind::single_line) {
        paragraph_code_spans(s, line, next, spans);
        paragraph = next;
      }
    }
    line = next;
  }
  paragraph_code_spans(s, paragraph, s.size(), spans);
  return spans;
}

namespace {

// The blocks with their code text, or without it (`with_code` false) for callers that only need
// where the blocks are.
std::vector<FencedBlock> scan_blocks(std::string_view md, bool with_code) {
  std::vector<FencedBlock> blocks;
  // Openings that found no closing line, by (quote depth, column, fence character): the shortest
  // such fence and where its search ended. A later opening of the same kind before that point,
  // with a fence at least as long, cannot close either; knowing this keeps the scan linear on
  // texts full of unclosed fences.
  std::map<std::tuple<std::size_t, std::size_t, char>, std::pair<std::size_t, std::size_t>>
      unclosed;
  // Only a line that holds three fence characters in a row can open or close a block: the scan
  // goes from one such line to the next.
  std::size_t next_backticks = md.find("```"), next_tildes = md.find("~~~");
  auto next_fence_line = [&](std::size_t from, char only) {
    if (only != '~' && next_backticks != std::string_view::npos && next_backticks < from)
      next_backticks = md.find("```", from);
    if (only != '`' && next_tildes != std::string_view::npos && next_tildes < from)
      next_tildes = md.find("~~~", from);
    const std::size_t at = only == '`'   ? next_backticks
                           : only == '~' ? next_tildes
                                         : std::min(next_backticks, next_tildes);
    if (at == std::string_view::npos)
      return md.size();
    const std::size_t nl = at == 0 ? std::string_view::npos : md.rfind('\n', at - 1);
    return std::max(from, nl == std::string_view::npos ? 0 : nl + 1);
  };
  std::size_t pos = 0;
  while ((pos = next_fence_line(pos, 0)) < md.size()) {
    const Line line = line_at(md, pos);
    Opening open;
    if (!parse_opening(md, line, open)) {
      pos = line.next;
      continue;
    }
    const auto key = std::make_tuple(open.depth, open.column, open.fence_char);
    if (auto it = unclosed.find(key); it != unclosed.end() && line.begin < it->second.second &&
                                      open.fence_length >= it->second.first) {
      pos = line.next;
      continue;
    }
    // Look for the closing line; a content line that has left the quote ends the search. Outside
    // quotes only lines with fence characters need a look.
    bool closed = false;
    std::size_t fence_end = 0;
    std::size_t cursor = line.next;
    Line close{};
    while (cursor < md.size()) {
      if (open.depth == 0) {
        cursor = next_fence_line(cursor, open.fence_char);
        if (cursor >= md.size())
          break;
      }
      const Line l = line_at(md, cursor);
      if (is_closing(md, l, open, fence_end)) {
        closed = true;
        close = l;
        break;
      }
      std::size_t q = l.begin;
      if (skip_quote_markers(md, q, l.end, open.depth) != open.depth)
        break;
      cursor = l.next;
    }
    if (!closed) {
      const std::size_t stop = cursor;
      auto [it, fresh] = unclosed.try_emplace(key, open.fence_length, stop);
      if (!fresh && (it->second.second <= line.begin || open.fence_length < it->second.first))
        it->second = {open.fence_length, stop};
      pos = line.next;
      continue;
    }
    FencedBlock block;
    block.begin = line.begin;
    block.end = close.next;
    block.fence_begin = open.fence_begin;
    block.fence_end = fence_end;
    block.fence_char = open.fence_char;
    block.info = open.info;
    if (with_code) {
      for (std::size_t c = line.next; c < close.begin;) {
        const Line l = line_at(md, c);
        if (c > line.next)
          block.code.push_back('\n');
        append_content_line(md, l, open, block.code);
        c = l.next;
      }
      if (!block.code.empty() && block.code.back() == '\r')
        block.code.pop_back();
    }
    blocks.push_back(std::move(block));
    pos = close.next;
  }
  return blocks;
}

} // namespace

std::vector<FencedBlock> scan_fenced_blocks(std::string_view md) {
  return scan_blocks(md, true);
}

std::vector<std::pair<std::size_t, std::size_t>> fenced_ranges(std::string_view md) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const auto &block : scan_blocks(md, false))
    ranges.emplace_back(block.begin, block.end);
  return ranges;
}

void append_outside_fences(std::string &out, std::string_view md,
                           const std::function<void(std::string_view, std::string &)> &fn) {
  std::size_t pos = 0;
  for (const auto &[begin, end] : fenced_ranges(md)) {
    fn(md.substr(pos, begin - pos), out);
    out.append(md.substr(begin, end - begin));
    pos = end;
  }
  fn(md.substr(pos), out);
}

std::string rewrite_outside_fences(std::string_view md,
                                   const std::function<std::string(std::string_view)> &fn) {
  std::string out;
  out.reserve(md.size() + md.size() / 16);
  append_outside_fences(out, md, [&](std::string_view part, std::string &to) { to += fn(part); });
  return out;
}

std::vector<Range> code_spans_outside(std::string_view md, const std::vector<Range> &fences) {
  std::vector<Range> spans;
  if (md.find('`') == std::string_view::npos)
    return spans;
  std::size_t from = 0;
  auto add_spans = [&](std::size_t begin, std::size_t end) {
    for (const auto &[b, e] : code_spans(md.substr(begin, end - begin)))
      spans.emplace_back(begin + b, begin + e);
  };
  for (const auto &[begin, end] : fences) {
    add_spans(from, begin);
    from = end;
  }
  add_spans(from, md.size());
  return spans;
}

CommentScan scan_comments(std::string_view md) {
  CommentScan scan;
  if (md.find("<!--") == std::string_view::npos)
    return scan;
  const std::vector<Range> fences = fenced_ranges(md);
  const std::vector<Range> spans = code_spans_outside(md, fences);
  std::size_t fence = 0, span = 0;
  bool ends_left = true; // once a comment finds no end, no later one can
  std::size_t pos = 0;
  for (std::size_t at; (at = md.find("<!--", pos)) != std::string_view::npos;) {
    while (fence < fences.size() && fences[fence].second <= at)
      ++fence;
    if (fence < fences.size() && fences[fence].first <= at) {
      pos = fences[fence].second;
      continue;
    }
    while (span < spans.size() && spans[span].second <= at)
      ++span;
    if (span < spans.size() && spans[span].first <= at) {
      pos = spans[span].second;
      continue;
    }
    std::size_t end = std::string_view::npos;
    if (ends_left) {
      // The first "-->" in a stretch between fenced blocks.
      std::size_t from = at + 4;
      for (std::size_t f = fence;; ++f) {
        const std::size_t limit = f < fences.size() ? fences[f].first : md.size();
        if (from < limit) {
          const std::size_t e = md.substr(from, limit - from).find("-->");
          if (e != std::string_view::npos) {
            end = from + e + 3;
            break;
          }
        }
        if (f >= fences.size())
          break;
        from = std::max(from, fences[f].second);
      }
    }
    if (end == std::string_view::npos) {
      ends_left = false;
      scan.unclosed.push_back(at);
      pos = at + 4;
      continue;
    }
    scan.comments.emplace_back(at, end);
    pos = end;
  }
  return scan;
}

std::vector<Range> code_and_comment_ranges(std::string_view md) {
  std::vector<Range> fences = fenced_ranges(md);
  const CommentScan scan = scan_comments(md);
  if (scan.comments.empty())
    return fences;
  std::vector<Range> ranges;
  ranges.reserve(fences.size() + scan.comments.size());
  std::size_t f = 0;
  for (const Range &comment : scan.comments) {
    for (; f < fences.size() && fences[f].first < comment.first; ++f)
      ranges.push_back(fences[f]);
    ranges.push_back(comment);
    // Comments never begin inside fenced code: the blocks up to its end are inside it.
    while (f < fences.size() && fences[f].first < comment.second)
      ++f;
  }
  ranges.insert(ranges.end(), fences.begin() + static_cast<std::ptrdiff_t>(f), fences.end());
  return ranges;
}

} // namespace vaskit::markdown
