// Code and formulas are taken out of the text before rendering and put back after; the page must
// still be what cmark-gfm makes of the text as written (support/page_parity.hpp says which
// differences are made on purpose and undone before comparing).
#include "support/page_parity.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>

namespace vaskit::testing {
namespace {

void expect_parity(const std::string &md) {
  const PageParity p = page_parity_of_text(md);
  EXPECT_EQ(p.got, p.want) << "text:\n" << p.text;
}

// Emphasis beside inline code reads the code's backticks at its edges, as written.
TEST(PageParity, EmphasisBesideInlineCode) {
  expect_parity("A string is `k`**-palindrome**.\n");
  expect_parity("**Example1:**`[4, 5, 1]` -> `[1, 4, 5]`\n");
  expect_parity("return the index of `target` *if it is in* `nums`*, or* `-1` *if it is not*.\n");
  expect_parity("使用`map`**函式**與`filter`_後_。\n");
}

// A code block is a block wherever it stands: below a label that has no address yet it is no
// link target, and the label stays text.
TEST(PageParity, CodeBlockUnderBareLabel) {
  expect_parity("See [doc][1].\n\n[1]:\n```\nsecret words here\n```\n");
  expect_parity("- item\n\n  [a]:\n  ```py\n  x = 1\n  ```\n\n[a]\n");
  expect_parity("> [q]:\n> ```\n> quoted\n> ```\n");
}

// A formula counts as its dollars at its edges: "$" is punctuation. So does a "|" that a code span
// of its line seems to hold (one that would be cell text in a table row).
TEST(PageParity, EmphasisBesideFormulaOrPipe) {
  expect_parity("the sum $m1$**-th** term and __x__$m2$ done\n");
  expect_parity("`a\nb` |**`# h`**\n");
  expect_parity("`a\nb`* **`c`**|`d` x\n");
}

// The choice streams of a fixed seed, each made into a text: every page must match. A stream that
// fails is written to the working folder, to be kept with the harness's regressions.
TEST(PageParity, GeneratedTextsAreWhatCmarkMakesOfThem) {
  constexpr int kTexts = 5000;
  std::mt19937 rng(20240611);
  int failures = 0;
  for (int i = 0; i < kTexts; ++i) {
    std::string bytes(64 + rng() % 448, '\0');
    for (char &b : bytes)
      b = static_cast<char>(rng() & 0xFF);
    const PageParity p = page_parity(bytes);
    if (p.holds())
      continue;
    if (++failures <= 3) {
      const std::string path = "page-parity-failure-" + std::to_string(i);
      std::ofstream(path, std::ios::binary) << bytes;
      ADD_FAILURE() << "text " << i << " (choices in " << path << "):\n"
                    << p.text << "\ncmark-gfm:\n"
                    << p.want << "\nprosett:\n"
                    << p.got;
    }
  }
  EXPECT_EQ(failures, 0) << "of " << kTexts << " texts";
}

} // namespace
} // namespace vaskit::testing
