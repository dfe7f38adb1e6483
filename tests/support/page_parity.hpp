// prosett's page of a text beside what cmark-gfm makes of the same text (markdown_texts.hpp).
// For the programs that link prosett: the property test and the fuzz harness "shielding".
#pragma once

#include "core/re.hpp"
#include "support/markdown_texts.hpp"
#include "tools/prosett/stages.hpp"

#include <string>
#include <string_view>

namespace vaskit::testing {

struct PageParity {
  std::string text;
  std::string want; // cmark-gfm's page of the repaired text
  std::string got;  // prosett's, with the differences it makes on purpose undone
  bool holds() const { return want == got; }
};

// prosett's page differs on purpose in two ways that the generated texts can show, and these
// are undone before the pages are compared, nothing else: headings carry ids, and a formula
// "$m<n>$" is handed to the formula script as \(m<n>\). Both sides read the text after the
// details and list repair, which prosett makes before it renders.
inline PageParity page_parity_of_text(std::string text) {
  PageParity p;
  p.text = std::move(text);
  const std::string repaired = prosett::preprocess_details_and_lists(p.text);
  p.want = cmark_gfm_page(repaired);
  const std::string page =
      prosett::render_markdown(re::Utf8Text::check(p.text), "page.md", nullptr);
  static const re::Pattern heading_id(R"(<h([1-6]) id="[^"]*">)");
  static const re::Pattern formula(R"(\\\((m[0-9]+)\\\))");
  p.got = formula.sub("$\\1$", heading_id.sub("<h\\1>", page));
  return p;
}

inline PageParity page_parity(std::string_view choices) {
  Choices c(choices);
  return page_parity_of_text(MarkdownTexts(c).text());
}

} // namespace vaskit::testing
