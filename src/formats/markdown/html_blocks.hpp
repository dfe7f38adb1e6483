// HTML elements whose content is Markdown (markdown="1" and the like). The element's tags leave
// the text and a sentinel comment line stands in the place of each: "<!--" U+E002 number U+E003
// "-->" for the opening tag, the same with "/" before the number for the closing one. cmark
// keeps a sentinel as an HTML block of its own and parses the content between the two with the
// rest of the text, so the whole text is one document (its link references reach everywhere,
// its headings are counted in order). Rendering puts the tags back in the sentinels' places.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vaskit::markdown::detail {

struct Element {
  std::string open_tag;     // the opening tag without its markdown attribute, name in lower case
  std::string summary;      // details only: the raw summary element, empty when there is none
  std::string close_tag;    // "</name>"
  std::string open_source;  // the opening tag (and summary) as written, for a sentinel in code
  std::string close_source; // the closing tag as written; empty when the text had none
  bool inline_body = false; // p, li, td, h1 and the like: a lone paragraph loses its <p>
};

struct MarkedText {
  std::string md;
  std::vector<Element> elements;
};

// Replaces the tags of the Markdown-bearing elements of `text` (line ends already LF) by
// sentinel lines. The content keeps its container: its lines are moved to the indentation of
// the line that opened the element. Top-level elements get blank lines around their sentinels,
// so that an HTML block before or inside them does not take the content in. Lines of fenced
// code and code spans are never searched for tags. An element without closing tag ends with the
// document. Linear in the size of the text.
MarkedText mark_html_elements(std::string_view text);

struct SentinelHit {
  std::size_t begin, end, id;
  bool closing;
  bool escaped; // found inside code, where the renderer escaped it
};

// The sentinel that starts with U+E002 at `at`, if "<!--" or "&lt;!--" stands before it.
// `begin` is where that opener starts.
bool sentinel_at(std::string_view s, std::size_t at, SentinelHit &hit);

} // namespace vaskit::markdown::detail
