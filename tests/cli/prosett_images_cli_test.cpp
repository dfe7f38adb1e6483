// End-to-end tests of prosett's image embedding on exports holding links: a page that is shared
// carries real pictures of the document and nothing else, and no file makes the run wait or
// grow.
#include "support/fifo.hpp"
#include "support/files.hpp"
#include "support/images.hpp"
#include "support/process.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;
using vaskit::testing::Fifo;
using vaskit::testing::read_file;
using vaskit::testing::run_process;
using vaskit::testing::TempDir;
using vaskit::testing::write_file;
using vaskit::testing::write_png;

const std::string kProsett = std::string(VASKIT_BIN_DIR) + "/vaskit-prosett";

std::size_t count(const std::string &hay, const std::string &needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
    ++n;
  return n;
}

bool contains(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// An export folder "export" with notes.md, whose images are given as Markdown image lines.
void write_export(const TempDir &dir, const std::string &images) {
  fs::create_directories(dir / "export/img");
  write_file(dir / "export/notes.md", "# Trip notes\n\nStatus: Done\n\n" + images);
  write_file(dir / "cfg.yaml", "config:\n  output_path: out\n");
}

// Links in an export to the environment of the process and to the account list, a text file
// named like a picture: none of them reaches the page, each gets one line naming it and why.
// Real pictures by relative, absolute and "../" paths are embedded.
TEST(ProsettImages, OnlyRealImagesAreEmbedded) {
  TempDir dir;
  write_export(dir, "![env](img/env.png)\n\n![users](img/passwd.png)\n\n"
                    "![text](img/notes.png)\n\n![ok](img/real.png)\n\n"
                    "![abs](" +
                        (dir / "shared/logo.png").string() + ")\n\n![up](../shared/logo.png)\n");
  fs::create_symlink("/proc/self/environ", dir / "export/img/env.png");
  fs::create_symlink("/etc/passwd", dir / "export/img/passwd.png");
  write_file(dir / "export/img/notes.png", "meeting at 10, bring the slides\n");
  write_png(dir / "export/img/real.png", 4, 3);
  fs::create_directories(dir / "shared");
  write_png(dir / "shared/logo.png", 5, 5);

  const auto r = run_process(kProsett, {"-c", "cfg.yaml", "-f", "export/notes.md"}, dir.path(), "",
                             {"VASKIT_TEST_TOKEN=tok-7f3a9c-secret"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = read_file(dir / "out/notes.html");
  EXPECT_EQ(count(page, "src=\"data:image/png;base64,iVBORw0KGgo"), 3u) << r.err;
  EXPECT_EQ(count(page, "data:image"), 3u);
  for (const char *kept :
       {"src=\"img/env.png\"", "src=\"img/passwd.png\"", "src=\"img/notes.png\""})
    EXPECT_TRUE(contains(page, kept)) << kept;
  EXPECT_FALSE(contains(page, "src=\"img/real.png\""));
  EXPECT_FALSE(contains(page, "shared/logo.png"));

  EXPECT_EQ(count(r.err, "⚠️"), 3u) << r.err;
  const std::string img = (dir / "export/img/").string();
  EXPECT_TRUE(contains(r.err, "⚠️ 無法將圖片 " + img +
                                  "env.png 編碼為 Base64: 系統檔案 (/proc、/sys) 不嵌入\n"))
      << r.err;
  for (const char *name : {"passwd.png", "notes.png"})
    EXPECT_TRUE(contains(r.err, "⚠️ 無法將圖片 " + img + name +
                                    " 編碼為 Base64: 內容不是 PNG 圖片\n"))
        << name;
}

// A FIFO, a link to /dev/zero and a folder named like pictures: refused at once, without
// waiting for a writer or reading without end; the page is made with them as links.
TEST(ProsettImages, SpecialFilesAreRefusedAtOnce) {
  TempDir dir;
  write_export(dir, "![pipe](img/pipe.png)\n\n![zero](img/zero.jpg)\n\n![dir](img/dir.gif)\n");
  Fifo fifo(dir / "export/img/pipe.png");
  fs::create_symlink("/dev/zero", dir / "export/img/zero.jpg");
  fs::create_directories(dir / "export/img/dir.gif");

  const auto start = std::chrono::steady_clock::now();
  const auto r = run_process(kProsett, {"-c", "cfg.yaml", "-f", "export/notes.md"}, dir.path());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fifo.waited_on());
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_LT(r.peak_rss_kib, 100 * 1024);
  const std::string page = read_file(dir / "out/notes.html");
  EXPECT_EQ(count(page, "data:image"), 0u);
  for (const char *kept : {"src=\"img/pipe.png\"", "src=\"img/zero.jpg\"", "src=\"img/dir.gif\""})
    EXPECT_TRUE(contains(page, kept)) << kept;
  EXPECT_EQ(count(r.err, "⚠️"), 3u) << r.err;
  for (const char *name : {"pipe.png", "zero.jpg", "dir.gif"})
    EXPECT_TRUE(contains(r.err, "⚠️ 無法將圖片 " + (dir / "export/img" / name).string() +
                                    " 編碼為 Base64: 不是一般檔案\n"))
        << name << "\n"
        << r.err;
}

} // namespace
