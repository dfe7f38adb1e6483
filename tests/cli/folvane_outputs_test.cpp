// What a folvane run leaves behind and what it tells: the user's files at the report's path, the
// earlier report until a new one is whole, the workbook rows of earlier runs, and a status that
// never calls a failed run a success.
#include "support/files.hpp"
#include "support/marker_pages.hpp"
#include "support/xlsx_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vaskit::testing::ProcessResult;
using vaskit::testing::read_file;
using vaskit::testing::TempDir;
using vaskit::testing::write_file;

const std::string kTool = std::string(VASKIT_BIN_DIR) + "/vaskit-folvane";

ProcessResult folvane(const fs::path &cwd, const std::string &config = "c.json") {
  return vaskit::testing::run_process(kTool, {"-c", config}, cwd);
}

fs::path receipt(const std::string &variant) {
  return vaskit::testing::generated_receipts() / (variant + ".pdf");
}

bool contains(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// Every file below `dir` with the size and a hash of its bytes.
std::map<std::string, std::string> contents(const fs::path &dir) {
  std::map<std::string, std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    const std::string bytes = e.is_regular_file() ? read_file(e.path()) : "";
    out[fs::relative(e.path(), dir).string()] =
        e.is_regular_file()
            ? std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>{}(bytes))
            : "folder";
  }
  return out;
}

// No line of a run that ended with status 1 says it succeeded.
void expect_no_success_line(const ProcessResult &r) {
  for (const auto &line : lines_of(r.out + r.err))
    EXPECT_EQ(line.find("Success"), std::string::npos) << line;
}

// The template's own setup: the receipts, the report and the workbook share one folder.
const char *const kTemplateSetup =
    R"({"config": {"input_folder": "./data_folvane", "output_folder": "./data_folvane"}})";

// A 2-page ride receipt the user saved under the report's name is the user's file: the run stops
// before anything is renamed or written, naming it and what to do. A report folvane wrote is
// replaced, and kept out of the receipts meanwhile.
TEST(FolvaneOutputs, FileAtTheReportPathIsReplacedOnlyWhenFolvaneWroteIt) {
  TempDir dir;
  const fs::path data = dir / "data_folvane";
  fs::create_directories(data);
  fs::copy_file(receipt("twopage"), data / "taxi_receipt.pdf");
  fs::copy_file(receipt("basic"), data / "scan.pdf");
  write_file(dir / "c.json", kTemplateSetup);
  const auto before = contents(dir.path());

  const auto refused = folvane(dir.path());
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_EQ(contents(dir.path()), before);
  EXPECT_EQ(refused.out, "");
  const auto errors = lines_of(refused.err);
  ASSERT_EQ(errors.size(), 2u) << refused.err; // the layout line, then the refusal
  EXPECT_TRUE(contains(errors[1], "./data_folvane/taxi_receipt.pdf")) << errors[1];
  EXPECT_TRUE(contains(errors[1], "output_folder")) << errors[1];

  // Renamed by the user, the receipt is one of the run's; the report then is folvane's own, and
  // the next run replaces it without taking it for a receipt.
  fs::rename(data / "taxi_receipt.pdf", data / "ride.pdf");
  const auto first = folvane(dir.path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_TRUE(contains(first.out, "  ✅ ride.pdf -> receipt_0601_0905_420.pdf")) << first.out;
  const std::string first_report = read_file(data / "taxi_receipt.pdf");

  fs::copy_file(receipt("english"), data / "late.pdf");
  const auto second = folvane(dir.path());
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(contains(second.out, "🔄 開始批次更名 (3 個檔案)...")) << second.out;
  EXPECT_FALSE(contains(second.out, "taxi_receipt.pdf (略過")) << second.out;
  EXPECT_TRUE(contains(second.err, "[STEP 1] Processing 3 files...")) << second.err;
  EXPECT_NE(read_file(data / "taxi_receipt.pdf"), first_report);
  const auto text = vaskit::testing::run_process(
      "/usr/bin/pdftotext", {(data / "taxi_receipt.pdf").string(), "-"}, dir.path());
  EXPECT_TRUE(contains(text.out, "Total $85.00")) << text.out;
  EXPECT_TRUE(contains(text.out, "總計 NT$420")) << text.out;
}

// Three receipts, then one fewer: the third row group of the first run is named on one warning
// line and left as it was, as another program reading the workbook sees it.
TEST(FolvaneOutputs, RowGroupsLeftByALongerEarlierRunAreNamedAndKept) {
  if (!xlsx_test::have_openpyxl())
    GTEST_SKIP() << "python3-openpyxl is not installed";
  TempDir dir;
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  xlsx_test::write_rich_xlsm(dir / "out" / "payList_tool.xlsm");
  fs::copy_file(receipt("basic"), dir / "in" / "a.pdf");
  fs::copy_file(receipt("twopage"), dir / "in" / "b.pdf");
  fs::copy_file(receipt("english"), dir / "in" / "c.pdf");
  write_file(dir / "c.json", R"({"config": {"input_folder": "in", "output_folder": "out"}})");

  const auto first = folvane(dir.path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_FALSE(contains(first.err, "M11:Q11")) << first.err;

  // A total of the form's own further down, past an empty group, is none of an earlier run's.
  xlsx_test::run_python("import sys, openpyxl\n"
                        "wb = openpyxl.load_workbook(sys.argv[1], keep_vba=True)\n"
                        "wb.active[\"Q20\"] = 1739\n"
                        "wb.save(sys.argv[1])\n",
                        {(dir / "out" / "payList_tool.xlsm").string()});
  fs::remove(dir / "in" / "receipt_1225_0005_85.pdf");
  const auto second = folvane(dir.path());
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  std::vector<std::string> warnings;
  for (const auto &line : lines_of(second.err))
    if (contains(line, "M11:Q11"))
      warnings.push_back(line);
  ASSERT_EQ(warnings.size(), 1u) << second.err;
  EXPECT_EQ(warnings[0].rfind("⚠️ out/payList_tool.xlsm ", 0), 0u) << warnings[0];
  EXPECT_FALSE(contains(warnings[0], "M8:Q8")) << warnings[0];
  EXPECT_FALSE(contains(warnings[0], "M20:Q20")) << warnings[0];

  const std::string seen = xlsx_test::run_python(
      "import sys, openpyxl\n"
      "ws = openpyxl.load_workbook(sys.argv[1], keep_vba=True).active\n"
      "for r in (5, 8, 11, 14):\n"
      "    print(r, [ws.cell(row=r, column=c).value for c in (13, 14, 16, 17)])\n",
      {(dir / "out" / "payList_tool.xlsm").string()});
  EXPECT_EQ(seen, "5 ['2024/03/05', 'Transportation_Taxi_Limo', "
                  "'台北市松山區敦化北路100號->台北市內湖區瑞光路188號 radar support', 1234]\n"
                  "8 ['2024/06/01', 'Transportation_Taxi_Limo', '台北市信義區松仁路100號->台北車站 "
                  "radar support', 420]\n"
                  "11 ['2024/12/25', 'Transportation_Taxi_Limo', 'Songshan Station, Taipei, "
                  "Taiwan->188 Ruiguang Rd, Neihu District, Taipei radar support', 85]\n"
                  "14 [None, None, None, None]\n");
}

// A run that writes no new report keeps the earlier one: its only receipt unreadable, or no
// receipt left at all.
TEST(FolvaneOutputs, EarlierReportStaysUntilANewOneIsComplete) {
  struct Case {
    const char *what;
    const char *receipt; // the one file in the input folder, none when empty
    int status;
  };
  for (const Case &c : {Case{"unreadable receipt", "damaged", 1}, Case{"no receipts", "", 0}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::copy_file(receipt("basic"), dir / "in" / "a.pdf");
    write_file(dir / "c.json", R"({"config": {"input_folder": "in", "output_folder": "out"}})");
    ASSERT_EQ(folvane(dir.path()).status, 0);
    const std::string report = read_file(dir / "out" / "taxi_receipt.pdf");

    fs::remove(dir / "in" / "receipt_0305_1515_1234.pdf");
    if (*c.receipt)
      fs::copy_file(receipt(c.receipt), dir / "in" / "b.pdf");
    const auto r = folvane(dir.path());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(read_file(dir / "out" / "taxi_receipt.pdf"), report);
  }
}

// Starts folvane in `cwd` with its standard error on a pipe, waits for the first line holding
// `cue`, sends `sig` and returns how the process ended.
int interrupt_at(const fs::path &cwd, const std::string &cue, int sig) {
  int err_pipe[2];
  if (::pipe(err_pipe) != 0)
    return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(err_pipe[1], 2) < 0 ||
        ::chdir(cwd.c_str()) != 0)
      ::_exit(127);
    ::execl(kTool.c_str(), kTool.c_str(), "-c", "c.json", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  std::string seen;
  char buf[4096];
  bool sent = false;
  for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) {
    seen.append(buf, static_cast<std::size_t>(n));
    if (!sent && contains(seen, cue)) {
      ::kill(pid, sig);
      sent = true;
    }
  }
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(sent) << seen;
  return status;
}

// Ctrl-C or SIGTERM while the receipts are being read: the earlier report is still there, whole,
// and nothing else was left beside it.
TEST(FolvaneOutputs, InterruptedRunKeepsTheEarlierReport) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    fs::create_directories(dir / "in");
    // Receipts that already bear their standard names, enough that reading them takes a while.
    for (int i = 0; i < 120; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "receipt_%02d%02d_1000_100.pdf", 1 + i / 28, 1 + i % 28);
      vaskit::testing::MarkerPage page;
      page.text =
          "2024/" + std::string(name + 8, 2) + "/" + std::string(name + 10, 2) + " 10:00 $100";
      vaskit::testing::write_marker_pdf(dir / "in" / name, {page});
    }
    write_file(dir / "c.json", R"({"config": {"input_folder": "in", "output_folder": "out"}})");
    fs::create_directories(dir / "out");
    const auto first = folvane(dir.path());
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string report = read_file(dir / "out" / "taxi_receipt.pdf");

    const int status = interrupt_at(dir.path(), "ℹ️ 檔名已相符", sig);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(read_file(dir / "out" / "taxi_receipt.pdf"), report);
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir / "out"))
      left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"payList_tool.xlsm", "taxi_receipt.pdf"}));
  }
}

// A rename that fails fails the run, and a file whose text cannot be read keeps its own name;
// neither run prints a success line.
TEST(FolvaneOutputs, FailedRenameOrUnreadableReceiptIsNeverToldAsSuccess) {
  struct Case {
    const char *what;
    std::function<void(const fs::path &in)> make;
    std::vector<std::string> names; // the input folder afterwards
    std::string error;              // the start of a line the run must print
  };
  const std::vector<Case> cases = {
      {"the same receipt saved twice",
       [](const fs::path &in) {
         fs::copy_file(receipt("basic"), in / "a.pdf");
         fs::copy_file(receipt("basic"), in / "a (1).pdf");
       },
       // "a (1).pdf" comes first in name order and takes the name.
       {"a.pdf", "receipt_0305_1515_1234.pdf"},
       "❌ 更名失敗 in/a.pdf -> in/receipt_0305_1515_1234.pdf: "},
      {"a damaged receipt",
       [](const fs::path &in) {
         fs::copy_file(receipt("basic"), in / "a.pdf");
         fs::copy_file(receipt("damaged"), in / "b.pdf");
       },
       {"b.pdf", "receipt_0305_1515_1234.pdf"},
       "Failed b.pdf: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir / "in");
    c.make(dir / "in");
    write_file(dir / "c.json", R"({"config": {"input_folder": "in", "output_folder": "out"}})");
    const auto r = folvane(dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_no_success_line(r);
    const auto errors = lines_of(r.err);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string &l) {
      return l.rfind(c.error, 0) == 0;
    })) << r.err;
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir / "in"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
  }

  // A receipts folder the run may not change: every rename fails, and so does the run.
  TempDir dir;
  fs::create_directories(dir / "in");
  fs::copy_file(receipt("basic"), dir / "in" / "a.pdf");
  fs::copy_file(receipt("english"), dir / "in" / "b.pdf");
  write_file(dir / "c.json", R"({"config": {"input_folder": "in", "output_folder": "out"}})");
  // Permissions do not hold root back; the immutable flag does, where the file system has one.
  const bool locked = ::geteuid() == 0
                          ? vaskit::testing::run_command("chattr +i '" + (dir / "in").string() +
                                                         "' 2>/dev/null") == 0
                          : (fs::permissions(dir / "in", fs::perms(0555)), true);
  if (!locked)
    return;
  const auto r = folvane(dir.path());
  if (::geteuid() == 0)
    vaskit::testing::run_command("chattr -i '" + (dir / "in").string() + "'");
  else
    fs::permissions(dir / "in", fs::perms(0755));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  expect_no_success_line(r);
  std::size_t failed_renames = 0;
  for (const auto &line : lines_of(r.err))
    failed_renames += line.rfind("❌ 更名失敗 ", 0) == 0;
  EXPECT_EQ(failed_renames, 2u) << r.err;
  // The report and the workbook are still made, from the receipts under their own names.
  EXPECT_TRUE(fs::exists(dir / "out" / "taxi_receipt.pdf"));
  EXPECT_TRUE(fs::exists(dir / "out" / "payList_tool.xlsm"));
}

} // namespace
