// Heading texts and the table of contents, read from cmark's tree.
#pragma once

#include <cmark-gfm.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vaskit::markdown::detail {

struct HeadingText {
  std::string name; // display HTML: escaped text and code, tokens kept so that the placeholders
                    // come back in the contents
  std::string slug; // text the id is made from
};

// The heading's text: literals and code (in the name as a code element), inline HTML without its
// tags (and, for the slug, without character references); image alt texts left out. In the slug a
// code or math token is the text that `code_texts` or `math_texts` give for its number (nothing
// without them).
HeadingText heading_text(cmark_node *heading, const std::vector<std::string> *code_texts,
                         const std::vector<std::string> *math_texts);

struct TocEntry {
  int level = 0;
  std::string id;
  std::string name;
  std::vector<std::size_t> children;
};

// <div class="toc"> with the nested list of links to `entries` (in document order).
std::string toc_html(std::vector<TocEntry> &entries);

} // namespace vaskit::markdown::detail
