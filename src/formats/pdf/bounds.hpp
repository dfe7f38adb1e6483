// What drawing a PDF may cost before the text reader or the page placer is let near it. Internal
// to the PDF layer (it works on qpdf's objects); callers see only the errors it throws.
//
// A content stream is cheap to store and dear to draw: a form drawn ten times by a form drawn
// ten times, ten levels deep, is ten billion drawings in a few kilobytes, and a megabyte of
// compressed content inflates to a gigabyte. The check reads every content stream once, as it
// inflates and without keeping it, and multiplies what it finds through the nesting of forms, so
// it costs no more than reading the content once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QPDF;

namespace vaskit::pdf::detail {

// Far above what real receipts draw: a few hundred to tens of thousands of operations on a page,
// a few forms nested a few deep, content of up to a few MiB.
struct DrawingLimits {
  // Operators and characters of strings a page's content draws (page content, the forms it
  // draws and the appearances of its annotations), a form counted each time it is drawn.
  std::uint64_t page_operations = 500'000;
  // Form drawings on one page, nested ones counted each time their form is drawn.
  std::uint64_t page_form_draws = 10'000;
  // Fonts a page's content and each form drawing select, each font once per drawing: readers
  // load a form's fonts anew each time it is drawn, and text readers compare every font of the
  // page with every other.
  std::uint64_t page_font_loads = 2'000;
  // Forms drawn inside forms.
  unsigned form_depth = 100;
  // Bytes of inflated content streams drawn in the whole file, forms counted as drawn.
  std::uint64_t content_bytes = 64ull << 20;
};

// Walks every page as a reader draws it (page content, form XObjects through the nesting of
// resources, annotation appearances) and throws std::runtime_error "<path>: <reason>" naming the
// page and the limit at the first limit passed. A form that is drawn inside itself is not drawn
// again there, as readers do; what does not decode is counted as far as it decodes.
// Returns, for each page in order, "" or why its own content cannot be decoded.
std::vector<std::string> check_drawing(QPDF &pdf, const std::string &path,
                                       const DrawingLimits &limits = DrawingLimits{});

} // namespace vaskit::pdf::detail
