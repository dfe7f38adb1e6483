// prosett's page of a generated Markdown text against cmark-gfm's page of the same text. The input
// bytes are the choices that make the text (tests/support/markdown_texts.hpp): code spans, fenced
// and indented code, emphasis at every kind of edge, links and references, tables, lists, quotes,
// headings and formulas. Code and formulas are taken out of the text before rendering and put
// back after; the page must still be what cmark-gfm makes of the text as written, apart from the
// differences made on purpose (tests/support/page_parity.hpp).
#include "harness.hpp"
#include "support/page_parity.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const vaskit::testing::PageParity p =
      vaskit::testing::page_parity(std::string_view(reinterpret_cast<const char *>(data), size));
  FUZZ_CHECK(p.holds(), "\ntext:\n" + p.text + "\ncmark-gfm:\n" + p.want + "\nprosett:\n" + p.got);
  return 0;
}
