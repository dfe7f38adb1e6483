// Finds fenced code blocks line by line, so that text rewrites can leave code as written.
//
// An opening fence is a run of at least three backticks or tildes at the start of a line, after
// the line's container prefix: block-quote markers ("> "), indentation and list markers ("- ",
// "1. "). A backtick fence's info text holds no backtick. The block closes at the first later
// line with the same number of quote markers, indentation from the fence's column up to three
// columns more, a run of the same character at least as long, and nothing but white space
// after it. A fence that never closes opens no block. Lines inside a block open nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vaskit::markdown {

struct FencedBlock {
  std::size_t begin = 0;       // start of the opening fence's line
  std::size_t end = 0;         // end of the closing fence's line, its line feed included
  std::size_t fence_begin = 0; // first fence character of the opening line
  std::size_t fence_end = 0;   // end of the closing line's run of fence characters
  char fence_char = '`';
  std::string_view info; // opening line after the fence, without its line break or '\r'
  std::string code;      // the lines between the fences, container prefix removed, joined by
                         // "\n"; a '\r' ending a line stays, except on the last line
};

// The closed fenced blocks of `md`, in text order. The views refer to `md`.
std::vector<FencedBlock> scan_fenced_blocks(std::string_view md);

// [begin, end) byte ranges of the fenced blocks: whole lines, closing line feed included.
std::vector<std::pair<std::size_t, std::size_t>> fenced_ranges(std::string_view md);

// The inline code spans of a stretch of Markdown outside fenced code, backticks included, in
// text order: a run of backticks up to the next run of the same length in its paragraph. A span
// never reaches across a blank line, nor into a line that may begin a block; a backslash before
// a backtick keeps it from opening a span.
std::vector<std::pair<std::size_t, std::size_t>> code_spans(std::string_view s);

// The code spans of all of `md` outside its fenced blocks `fences` (as fenced_ranges gives them),
// as offsets in `md`, in text order.
std::vector<std::pair<std::size_t, std::size_t>>
code_spans_outside(std::string_view md,
                   const std::vector<std::pair<std::size_t, std::size_t>> &fences);

struct CommentScan {
  std::vector<std::pair<std::size_t, std::size_t>> comments; // "<!--" to "-->", both included
  std::vector<std::size_t> unclosed;                         // each "<!--" that nothing closes
};

// The HTML comments of `md`: a "<!--" outside fenced code and code spans runs to the first "-->"
// after it that stands outside fenced code, so a fenced block inside a comment is part of it.
// Linear in the size of the text.
CommentScan scan_comments(std::string_view md);

// The stretches of `md` that text rewrites leave as written: fenced code blocks and HTML
// comments, in text order and disjoint (a comment that holds a fenced block takes it in).
std::vector<std::pair<std::size_t, std::size_t>> code_and_comment_ranges(std::string_view md);

// Applies `fn` to each stretch of `md` outside fenced code and joins the results with the code
// blocks unchanged. Every stretch starts at a line start (or is empty) and ends at a line start
// or at the end of `md`, so MULTILINE anchors see the same lines as in the whole text.
std::string rewrite_outside_fences(std::string_view md,
                                   const std::function<std::string(std::string_view)> &fn);

// The same rewrite appended to `out`, with `fn` appending its result for each stretch itself.
void append_outside_fences(std::string &out, std::string_view md,
                           const std::function<void(std::string_view, std::string &)> &fn);

} // namespace vaskit::markdown
