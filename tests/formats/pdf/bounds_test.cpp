// What drawing a page costs, as the PDF layer counts it before any reader sees the page: forms
// multiplied through their nesting, text by its characters, image data and a form drawn inside
// itself not at all. Each limit holds at the exact count and refuses one below it.
#include "formats/pdf/bounds.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using vaskit::pdf::detail::check_drawing;
using vaskit::pdf::detail::DrawingLimits;

// The page: 4 operators, 3 characters and 3 drawings of /A.
const std::string kPage = "BT /F1 9 Tf (abc) Tj ET /A Do /A Do /A Do\n";
// Form A, with fonts of its own: 4 operators, a hex string of 4 bytes, 4 drawings of /B.
const std::string kFormA = "BT /F2 9 Tf <41 42 43 44> Tj ET /B Do /B Do /B Do /B Do\n";
// Form B: 6 operators around an inline image whose data holds a "(", and a drawing of /A,
// which is drawing it: that one is skipped.
const std::string kFormB = "q 1 0 0 1 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /G ID (\xff EI Q /A Do\n";
// The annotation's appearance: 3 operators.
const std::string kAppearance = "0 0 m 1 1 l S\n";

QPDFObjectHandle form(QPDF &q, const std::string &content, QPDFObjectHandle resources) {
  auto f = q.newStream(content);
  f.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  f.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  f.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 10 10]"));
  if (!resources.isNull())
    f.getDict().replaceKey("/Resources", resources);
  return f;
}

void build(QPDF &q) {
  q.emptyPDF();
  auto font = q.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  auto b_xobjects = QPDFObjectHandle::newDictionary();
  auto b = form(q, kFormB, QPDFObjectHandle::newDictionary({{"/XObject", b_xobjects}}));
  auto a = form(q, kFormA,
                QPDFObjectHandle::newDictionary(
                    {{"/Font", QPDFObjectHandle::newDictionary({{"/F2", font}})},
                     {"/XObject", QPDFObjectHandle::newDictionary({{"/B", b}})}}));
  b_xobjects.replaceKey("/A", a);
  auto annot = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>");
  annot.replaceKey("/AP", QPDFObjectHandle::newDictionary(
                              {{"/N", form(q, kAppearance, QPDFObjectHandle::newNull())}}));
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 10 10] >>");
  page.replaceKey("/Resources", QPDFObjectHandle::newDictionary(
                                    {{"/Font", QPDFObjectHandle::newDictionary({{"/F1", font}})},
                                     {"/XObject", QPDFObjectHandle::newDictionary({{"/A", a}})}}));
  page.replaceKey("/Contents", q.newStream(kPage));
  page.replaceKey("/Annots", QPDFObjectHandle::newArray({q.makeIndirectObject(annot)}));
  QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
}

TEST(DrawingBounds, FormsCountEachTimeTheyAreDrawn) {
  QPDF q;
  build(q);
  const std::uint64_t b_operations = 6 + 1;
  const std::uint64_t a_operations = 4 + 4 + 4 + 4 * b_operations;
  const std::uint64_t operations = 4 + 3 + 3 + 3 * a_operations + 3;
  const std::uint64_t bytes =
      kPage.size() + 3 * (kFormA.size() + 4 * kFormB.size()) + kAppearance.size();
  struct Case {
    const char *what;
    std::uint64_t exact;
    std::function<void(DrawingLimits &, std::uint64_t)> set;
    std::string refusal;
  };
  const Case cases[] = {
      {"operations", operations, [](DrawingLimits &l, std::uint64_t v) { l.page_operations = v; },
       "doc.pdf: page 1 draws more than " + std::to_string(operations - 1) +
           " operations (the limit per page; a form counts each time it is drawn)"},
      {"form drawings", 3 + 12 + 1,
       [](DrawingLimits &l, std::uint64_t v) { l.page_form_draws = v; },
       "doc.pdf: page 1 draws forms more than 15 times (the limit per page)"},
      {"font loads", 1 + 3, [](DrawingLimits &l, std::uint64_t v) { l.page_font_loads = v; },
       "doc.pdf: page 1 loads fonts more than 3 times (the limit per page; a form loads its "
       "fonts each time it is drawn)"},
      {"nesting", 2,
       [](DrawingLimits &l, std::uint64_t v) { l.form_depth = static_cast<unsigned>(v); },
       "doc.pdf: page 1 nests forms more than 1 deep (the limit)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    DrawingLimits limits;
    c.set(limits, c.exact);
    EXPECT_NO_THROW(check_drawing(q, "doc.pdf", limits));
    c.set(limits, c.exact - 1);
    try {
      check_drawing(q, "doc.pdf", limits);
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
  }
  // Content, in bytes drawn.
  DrawingLimits limits;
  limits.content_bytes = bytes - 1;
  EXPECT_THROW(check_drawing(q, "doc.pdf", limits), std::runtime_error);
  limits.content_bytes = bytes;
  EXPECT_NO_THROW(check_drawing(q, "doc.pdf", limits));
}

} // namespace
