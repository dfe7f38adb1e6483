// folvane's receipt reader on PDF bytes: the page texts, then the reading of date, time, total
// and addresses, then the receipt's new file name; and the report's page placer on the same
// bytes. A file that cannot be read ends in std::runtime_error (as the tool reports it), one that
// cannot be placed in pdf::Error; the name made from whatever was read is one plain file name in
// the receipt's folder. Hostile files (drawing bombs, inflating content) must end in those errors
// within the fuzzer's time and memory limits.
#include "core/text.hpp"
#include "formats/pdf/nup.hpp"
#include "formats/pdf/text.hpp"
#include "harness.hpp"
#include "tools/folvane/folvane.hpp"
#include "tools/folvane/receipt_text.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace folvane = vaskit::folvane;

namespace {

void check_value(const std::optional<std::string> &v, const char *what) {
  if (v)
    FUZZ_CHECK(vaskit::fuzz::valid_utf8(*v), std::string(what) + " is not UTF-8");
}

// Every page into one cell of a report page, as the report pass places them, and the report
// written: anything but pdf::Error escaping is a finding.
void place_pages(const std::string &path) {
  namespace pdf = vaskit::pdf;
  try {
    pdf::Reader reader(path);
    pdf::Writer writer;
    pdf::Page page = writer.create_blank_page(595, 842);
    for (const auto &source : reader.pages()) {
      const pdf::Box box = source.cropbox();
      page.merge_transformed_page(
          source, pdf::Matrix{}.translate(-box.left, -box.bottom).rotate(-source.rotate()));
    }
    writer.add_page(page);
    writer.write((vaskit::fuzz::scratch_dir() / "report.pdf").string());
  } catch (const pdf::Error &) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static vaskit::pdf::TextSession session;
  const auto path = vaskit::fuzz::scratch_dir() / "receipt.pdf";
  vaskit::fuzz::write_file(path, std::string_view(reinterpret_cast<const char *>(data), size));

  place_pages(path.string());

  std::vector<std::string> pages;
  try {
    pages = vaskit::pdf::extract_page_texts(path.string());
  } catch (const std::runtime_error &) {
    return 0;
  }
  const std::string full = vaskit::text::sanitize_utf8(vaskit::text::join(pages, "\n"));
  FUZZ_CHECK(vaskit::fuzz::valid_utf8(full), "sanitized text is not UTF-8");

  folvane::ReceiptInfo info;
  folvane::read_receipt_text(full, info);
  check_value(info.date, "date");
  check_value(info.time, "time");
  check_value(info.total, "total");
  check_value(info.pickup_address, "pickup address");
  check_value(info.dropoff_address, "dropoff address");
  for (const auto &a : info.addresses)
    FUZZ_CHECK(vaskit::fuzz::valid_utf8(a), "an address is not UTF-8");

  const std::string name = folvane::Folvaner::generate_receipt_filename(info);
  FUZZ_CHECK(!name.empty() && name.find('/') == std::string::npos &&
                 name.find('\0') == std::string::npos && name != "." && name != "..",
             "receipt file name " + name);
  FUZZ_CHECK(vaskit::fuzz::valid_utf8(name), "receipt file name is not UTF-8");
  return 0;
}
