// Small hostile receipts in a folder of real ones: each is refused with its own line, in bounded
// time and memory, and the report and the workbook are still made from the others.
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vaskit::testing::ProcessResult;
using vaskit::testing::run_process;
using vaskit::testing::TempDir;
using vaskit::testing::write_file;

const std::string kTool = std::string(VASKIT_BIN_DIR) + "/vaskit-folvane";

// One page of a ride receipt whose content is `content`; `forms` are form XObjects drawn from
// it by name (/X), each drawing the next one by the same name.
void write_receipt(const fs::path &path, const std::string &content,
                   const std::vector<std::string> &forms = {}) {
  QPDF q;
  q.emptyPDF();
  auto font = q.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  auto resources_with = [&](QPDFObjectHandle next) {
    auto res = QPDFObjectHandle::parse("<< /Font << >> >>");
    res.getKey("/Font").replaceKey("/F1", font);
    if (!next.isNull())
      res.replaceKey("/XObject", QPDFObjectHandle::newDictionary({{"/X", next}}));
    return res;
  };
  QPDFObjectHandle next = QPDFObjectHandle::newNull();
  for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
    auto form = q.newStream(*it);
    form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 300 600]"));
    form.getDict().replaceKey("/Resources", resources_with(next));
    next = form;
  }
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 600] >>");
  page.replaceKey("/Resources", resources_with(next));
  page.replaceKey("/Contents", q.newStream(content));
  QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
  const std::string name = path.string(); // QPDFWriter keeps the pointer
  QPDFWriter w(q, name.c_str());
  w.write();
}

// A one-page receipt whose text is followed by `blank_mib` MiB of blanks, stored compressed.
void write_inflating_receipt(const fs::path &path, const std::string &text, int blank_mib) {
  Pl_Buffer compressed("content");
  Pl_Flate deflate("content", &compressed, Pl_Flate::a_deflate);
  deflate.writeString("BT /F1 12 Tf 20 560 Td (" + text + ") Tj ET\n");
  const std::string blanks(1 << 20, ' ');
  for (int i = 0; i < blank_mib; ++i)
    deflate.writeString(blanks);
  deflate.finish();
  QPDF q;
  q.emptyPDF();
  auto page = QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 300 600] /Resources << /Font << /F1 << /Type /Font "
      "/Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
  auto contents = q.newStream();
  contents.replaceStreamData(compressed.getBufferSharedPointer(),
                             QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
  contents.setFilterOnWrite(false);
  page.replaceKey("/Contents", contents);
  QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
  const std::string name = path.string();
  QPDFWriter w(q, name.c_str());
  w.write();
}

std::string repeated(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

// A run of folvane over in/ into out/, stopped after half a minute of processor time.
ProcessResult run_folvane(const TempDir &dir) {
  write_file(dir / "c.json", R"({"config": {"input_folder": "in", "output_folder": "out"}})");
  return run_process("/usr/bin/prlimit", {"--cpu=30", "--", kTool, "-c", "c.json"}, dir.path());
}

// The same run over the plain receipt alone: the memory any run takes.
long baseline_kib() {
  TempDir dir;
  fs::create_directories(dir / "in");
  fs::copy_file(vaskit::testing::generated_receipts() / "english.pdf", dir / "in" / "a.pdf");
  const auto r = run_folvane(dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.peak_rss_kib;
}

std::vector<std::string> failure_lines(const std::string &err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Failed ", 0) == 0)
      out.push_back(line);
  return out;
}

bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string report_text(const fs::path &pdf) {
  const auto r = run_process("/usr/bin/pdftotext", {pdf.string(), "-"}, pdf.parent_path());
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// A 3 KB page that draws a form drawing the next one ten times, ten levels deep: ten billion
// drawings. It fails on its own line at once; the plain receipt still makes the report and the
// workbook.
TEST(FolvaneReceiptBounds, FormBombFailsAloneInBoundedTimeAndMemory) {
  const long baseline = baseline_kib();
  TempDir dir;
  fs::create_directories(dir / "in");
  fs::copy_file(vaskit::testing::generated_receipts() / "english.pdf", dir / "in" / "a.pdf");
  std::vector<std::string> forms(9, repeated("/X Do\n", 10));
  forms.push_back("BT /F1 12 Tf 20 500 Td (Taipei) Tj ET\n");
  write_receipt(dir / "in" / "b.pdf",
                "BT /F1 12 Tf 20 560 Td (2024/03/05 15:30) Tj ET\n" + repeated("/X Do\n", 10),
                forms);
  ASSERT_LT(fs::file_size(dir / "in" / "b.pdf"), 4096u);

  const auto r = run_folvane(dir);
  EXPECT_LT(r.peak_rss_kib - baseline, 32 * 1024) << "baseline " << baseline << " KiB";
  EXPECT_EQ(r.status, 1) << r.err;
  const auto failures = failure_lines(r.err);
  ASSERT_EQ(failures.size(), 1u) << r.err;
  EXPECT_TRUE(ends_with(failures[0], ": page 1 draws forms more than 10000 times (the limit per "
                                     "page)"))
      << failures[0];
  EXPECT_NE(report_text(dir / "out" / "taxi_receipt.pdf").find("Total $85.00"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "out" / "payList_tool.xlsm"));
}

// A receipt whose content inflates to 48 MiB is placed without ever holding that content in
// memory; one that inflates to 256 MiB (256 KB on disk) is refused on its own line.
TEST(FolvaneReceiptBounds, InflatedContentIsNeverHeldAndPastTheLimitRefused) {
  const long baseline = baseline_kib();
  TempDir dir;
  fs::create_directories(dir / "in");
  fs::copy_file(vaskit::testing::generated_receipts() / "english.pdf", dir / "in" / "a.pdf");
  write_inflating_receipt(dir / "in" / "b.pdf", "2024/03/05 15:30 Neihu", 48);
  write_inflating_receipt(dir / "in" / "c.pdf", "2024/03/06 16:40 Xinyi", 256);

  const auto r = run_folvane(dir);
  EXPECT_LT(r.peak_rss_kib - baseline, 16 * 1024) << "baseline " << baseline << " KiB";
  EXPECT_EQ(r.status, 1) << r.err;
  const auto failures = failure_lines(r.err);
  ASSERT_EQ(failures.size(), 1u) << r.err;
  EXPECT_TRUE(ends_with(failures[0], ": its content inflates to more than 64 MiB (the limit per "
                                     "file; a form counts each time it is drawn)"))
      << failures[0];
  const std::string report = report_text(dir / "out" / "taxi_receipt.pdf");
  EXPECT_NE(report.find("Total $85.00"), std::string::npos) << report.substr(0, 200);
  EXPECT_NE(report.find("2024/03/05 15:30 Neihu"), std::string::npos) << report.substr(0, 200);
  EXPECT_EQ(report.find("Xinyi"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "out" / "payList_tool.xlsm"));
}

} // namespace
