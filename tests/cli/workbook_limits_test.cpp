// Workbooks of a few hundred kilobytes that inflate to far more, run through the tools that read
// them: each is refused with a line naming its part, or read, in a small fraction of what it
// inflates to.
#include "support/process.hpp"
#include "support/xlsx_fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace xlsx = vaskit::xlsx;
using vaskit::testing::run_process;
using vaskit::testing::TempDir;

const std::string kHost = std::string(VASKIT_BIN_DIR) + "/vas-kit";

const std::string kSheetOpen =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
const std::string kSheetClose = "</sheetData></worksheet>";

// The macro-enabled form fixture with its active sheet and, when given, its shared strings
// replaced. The texts are released and the memory they took handed back before the tool runs:
// a child's peak resident size counts what its parent held when it was started.
void write_form(const fs::path &path, std::string sheet, std::string strings = "") {
  {
    auto entries = xlsx_test::rich_entries();
    for (auto &e : entries) {
      if (e.name == "xl/worksheets/sheet2.xml")
        e.data = std::move(sheet);
      if (e.name == "xl/sharedStrings.xml" && !strings.empty())
        e.data = std::move(strings);
    }
    xlsx_test::write_zip(path, entries);
  }
  sheet = std::string();
  strings = std::string();
  malloc_trim(0);
}

std::string repeated(const std::string &item, std::size_t times) {
  std::string out;
  out.reserve(item.size() * times);
  out = item;
  while (out.size() * 2 <= item.size() * times)
    out += out;
  out.append(out.data(), item.size() * times - out.size());
  return out;
}

// A memory budget of `mib` MiB in the KiB that peak_rss_kib counts. Under the address sanitizer a
// run also holds its shadow memory and the blocks it keeps back after they are freed.
long budget(long mib) {
#if defined(__SANITIZE_ADDRESS__)
  return 3 * mib * 1024;
#else
  return mib * 1024;
#endif
}

TEST(WorkbookLimits, FolvaneRefusesAFormWhoseSheetInflatesPastTheLimits) {
  struct Case {
    std::string what;
    std::function<std::string()> sheet;
    std::string reason;
  };
  const std::vector<Case> cases = {
      // 5 million empty rows: 30 MB, ten times as much as a tree.
      {"empty elements", [] { return kSheetOpen + repeated("<row/>", 5'000'000) + kSheetClose; },
       "part xl/worksheets/sheet2.xml is too large: more than 1000000 tags and attributes"},
      // 80 MiB of blanks between two tags.
      {"blank text",
       [] { return kSheetOpen + std::string(std::size_t{80} << 20, ' ') + kSheetClose; },
       "part xl/worksheets/sheet2.xml is too large: more than 64 MiB uncompressed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = dir.path();
    const auto made = run_process(std::string(VASKIT_BIN_DIR) + "/make_receipts",
                                  {(root / "receipts").string(), "basic"}, root);
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path book = root / "expenses" / "payList_tool.xlsm";
    fs::create_directories(book.parent_path());
    write_form(book, c.sheet());
    ASSERT_LT(fs::file_size(book), 1u << 20);
    const std::string before = xlsx_test::read_file(book);
    xlsx_test::write_file(root / "folvane.json",
                          R"({"config": {"input_folder": "./receipts",
                                         "output_folder": "./expenses"}})");

    const auto r = run_process(kHost, {"folvane", "-c", "folvane.json"}, root);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("❌ 載入現有 Excel 失敗 ./expenses/payList_tool.xlsm: " + c.reason),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(xlsx_test::read_file(book) == before) << "the workbook was changed";
    EXPECT_LT(r.peak_rss_kib, budget(160));
  }
}

TEST(WorkbookLimits, ProclyHoldsSharedStringsCompactlyAndRefusesTooManyOfThem) {
  TempDir dir;
  const fs::path root = dir.path();
  xlsx_test::write_file(root / "data/system.csv",
                        "c1,c2,c3,c4,c5,c6,c7,PO,SO,SO_POS,SO_SUFFIX,QTY,c13,c14,c15,c16,RDD\r\n"
                        ",,,,,,,4500012345,SO-1,10,A,10,,,,,2024-03-05\r\n");
  xlsx_test::write_file(root / "config.json",
                        R"({"config": {"system_data_path": "data/system.csv",
                                       "customer_data_path": "data/customer.xlsx",
                                       "output_dir": "out"}})");
  const auto procly = [&] { return run_process(kHost, {"procly", "-c", "config.json"}, root); };

  // Two million one-letter strings, the customer's order among the last of them: 36 MB of
  // markup, about 240 bytes a string as a tree.
  constexpr std::size_t kStrings = 2'000'000;
  const std::string sst_open =
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  std::string strings = sst_open + repeated("<si><t>a</t></si>", kStrings - 2) +
                        "<si><t>4500012345</t></si><si><t>2024-03-28</t></si></sst>";
  const std::string sheet = kSheetOpen + "<row r=\"3\"><c r=\"F3\" t=\"s\"><v>" +
                            std::to_string(kStrings - 2) +
                            "</v></c><c r=\"O3\"><v>10</v></c><c r=\"R3\" t=\"s\"><v>" +
                            std::to_string(kStrings - 1) + "</v></c></row>" + kSheetClose;
  write_form(root / "data/customer.xlsx", sheet, std::move(strings));
  const auto read = procly();
  EXPECT_EQ(read.status, 0) << read.out << read.err;
  EXPECT_EQ(read.out,
            "Success: Processed System & Customer Data and generated Result successfully.\n");
  auto result = xlsx::Workbook::open(root / "out/result.xlsx");
  EXPECT_EQ(result.sheet("byPO").value("A2"), xlsx::CellValue{4500012345LL});
  EXPECT_EQ(xlsx::to_text(result.sheet("byPO").value("G2")), "2024-03-28");
  EXPECT_LT(read.peak_rss_kib, budget(100));

  // One string more than a workbook may hold, each of them empty.
  write_form(root / "data/customer.xlsx", sheet,
             sst_open + repeated("<si/>", xlsx::max_shared_strings + 1) + "</sst>");
  const auto refused = procly();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "Failed: data/customer.xlsx: part xl/sharedStrings.xml is too large: "
                         "more than 16000000 shared strings\n")
      << refused.err;
  EXPECT_LT(refused.peak_rss_kib, budget(100));
}

} // namespace
