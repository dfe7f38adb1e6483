#include "support/log_capture.hpp"
#include "tools/prosett/stages.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vaskit::prosett {
namespace {

namespace fs = std::filesystem;
using vaskit::testing::LogCapture;

std::string text_upper(std::string s) {
  for (char &c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto &[in, want] : cases)
    EXPECT_EQ(base64_encode(in), want);
}

// The first bytes of a file of each kind, as far as the embedding looks at them.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
const std::string kJpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF";
const std::string kGif = "GIF89a\x01\0\x01\0";
const std::string kWebp = std::string("RIFF\x1A\0\0\0WEBPVP8L", 16);
// "BM", the file size, two reserved words, the pixel offset, then the size of the header that
// follows (40).
const std::string kBmp = std::string("BM\x3A\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18);
const std::string kSvg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

class ImageFolder : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("prosett_images_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "docs" / "img");
    fs::create_directories(root_ / "docs" / "dir.png");
    for (const char *name : {"img/a.png", "my pic.png", "a&b.png"})
      write(name, kPng);
    write("中文.jpg", kJpeg);
    write("photo.JPG", kJpeg);
    write("x.webp", kWebp);
    write("x.bmp", kBmp);
    write("x.svg", kSvg);
    write("x.gif", kGif);
    for (const char *name : {"secret.txt", "noext"})
      write(name, kPng);
    md_file_ = (root_ / "docs" / "notes.md").string();
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string &name, const std::string &bytes) {
    std::ofstream(root_ / "docs" / name, std::ios::binary) << bytes;
  }
  std::string docs(const std::string &name) const { return (root_ / "docs").string() + "/" + name; }

  fs::path root_;
  std::string md_file_;
};

TEST_F(ImageFolder, EmbedsLocalImageFilesOnly) {
  const std::string png = base64_encode(kPng);
  const std::string jpeg = base64_encode(kJpeg);
  const struct {
    std::string tag;
    std::string want;
  } cases[] = {
      {R"(<img src="https://x/a.png" />)", R"(<img src="https://x/a.png" />)"},
      {R"(<img src="data:image/png;base64,AA" />)", R"(<img src="data:image/png;base64,AA" />)"},
      {R"(<img src="img/a.png" alt="a" />)",
       R"(<img src="data:image/png;base64,)" + png + R"(" alt="a" />)"},
      // Only the source changes, not an alt text that repeats it.
      {R"(<img alt="my%20pic.png" src="my%20pic.png" />)",
       R"(<img alt="my%20pic.png" src="data:image/png;base64,)" + png + R"(" />)"},
      {R"(<img src="%E4%B8%AD%E6%96%87.jpg" />)",
       R"(<img src="data:image/jpeg;base64,)" + jpeg + R"(" />)"},
      {R"(<img src="photo.JPG" />)", R"(<img src="data:image/jpeg;base64,)" + jpeg + R"(" />)"},
      {R"(<img src="x.webp" />)",
       R"(<img src="data:image/png;base64,)" + base64_encode(kWebp) + R"(" />)"},
      {R"(<img src="x.bmp" />)",
       R"(<img src="data:image/png;base64,)" + base64_encode(kBmp) + R"(" />)"},
      {R"(<img src="x.svg" />)",
       R"(<img src="data:image/svg+xml;base64,)" + base64_encode(kSvg) + R"(" />)"},
      {R"(<img src="x.gif" />)",
       R"(<img src="data:image/gif;base64,)" + base64_encode(kGif) + R"(" />)"},
      // The renderer writes "&" in attributes as "&amp;".
      {R"(<img src="a&amp;b.png" />)", R"(<img src="data:image/png;base64,)" + png + R"(" />)"},
      // Not image files, or a name that a NUL would cut short: never embedded.
      {R"(<img src="secret.txt" />)", R"(<img src="secret.txt" />)"},
      {R"(<img src="noext" />)", R"(<img src="noext" />)"},
      {R"(<img src="secret.txt%00.png" />)", R"(<img src="secret.txt%00.png" />)"},
      // Not matched by the image pattern.
      {R"(<img src='x.svg' />)", R"(<img src='x.svg' />)"},
      {R"(<IMG SRC="x.svg" />)", R"(<IMG SRC="x.svg" />)"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(embed_images_in_html(c.tag, md_file_, encode_image_base64), c.want) << c.tag;
}

TEST_F(ImageFolder, LogsCountsAndMisses) {
  LogCapture logs(true);
  const std::string html =
      R"(<img src="https://x/y.png"><img src="HTTP://x/a.png">)"
      R"(<img src="secret.txt"><img src="img/a.png"><img src="dir.png"><img src="x%1B[2J.png">)";
  embed_images_in_html(html, md_file_, encode_image_base64, true);
  EXPECT_EQ(logs.texts("INFO"), std::vector<std::string>{"✅ 發現 5 張本地圖片進行 Base64 嵌入。"});
  EXPECT_EQ(logs.texts("DEBUG"),
            std::vector<std::string>{"已嵌入 Base64 圖片: " + docs("img/a.png")});
  const auto warnings = logs.texts("WARNING");
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0], "⚠️ 轉換過程中找不到圖片: " + docs("HTTP://x/a.png"));
  EXPECT_EQ(warnings[1], "⚠️ 轉換過程中找不到圖片: " + docs("secret.txt"));
  // A folder is found but refused: one line, the encoder's, which says why.
  EXPECT_EQ(warnings[2],
            "⚠️ 無法將圖片 " + docs("dir.png") + " 編碼為 Base64: 不是一般檔案");
  // The path comes from the document: no escape sequence reaches the terminal.
  EXPECT_EQ(warnings[3], "⚠️ 轉換過程中找不到圖片: " + docs("x\uFFFD[2J.png"));
}

TEST_F(ImageFolder, EachTagEncodedOnItsOwnAndRemoteNotCounted) {
  LogCapture logs;
  std::vector<std::string> asked;
  auto fake = [&](const std::string &path) -> std::optional<std::string> {
    asked.push_back(path);
    return "data:x";
  };
  const std::string out = embed_images_in_html(
      R"(<img src="img/a.png"><p><img class="c" src="img/a.png"></p><img src="/abs/b.png">)"
      R"(<img src="https://x/c.png">)",
      md_file_, fake);
  EXPECT_EQ(out, R"(<img src="data:x"><p><img class="c" src="data:x"></p><img src="data:x">)"
                 R"(<img src="https://x/c.png">)");
  EXPECT_EQ(asked, (std::vector<std::string>{docs("img/a.png"), docs("img/a.png"), "/abs/b.png"}));
  EXPECT_EQ(logs.texts("INFO"), std::vector<std::string>{"✅ 發現 3 張本地圖片進行 Base64 嵌入。"});
}

TEST_F(ImageFolder, MarkdownFileWithoutFolderReadsFromCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(root_ / "docs");
  std::vector<std::string> asked;
  embed_images_in_html(R"(<img src="img/a.png">)", "notes.md", [&](const std::string &p) {
    asked.push_back(p);
    return encode_image_base64(p);
  });
  fs::current_path(before);
  EXPECT_EQ(asked, std::vector<std::string>{"img/a.png"});
}

// A file is embedded only when it is the image its name says, whatever links lead to it, and
// when it is no larger than 50 MiB; anything else gets one line naming it and why.
TEST_F(ImageFolder, OnlyAnImageOfTheKindItsNameSaysIsEmbedded) {
  const std::string html_page = "<!DOCTYPE html>\n<html><body><svg/></body></html>\n";
  const struct {
    std::string name, bytes;
    bool embedded;
  } cases[] = {
      {"passwd.png", "root:x:0:0:root:/root:/bin/bash\n", false},
      {"jpeg.png", kJpeg, false}, // a JPEG is not the PNG its name says
      {"png.jpg", kPng, false},
      {"empty.gif", "", false},
      {"gif.gif", "GIF87a", true},
      {"text.gif", "GIFT list\n", false},
      {"wave.webp", std::string("RIFF\x1A\0\0\0WAVEfmt ", 16), false},
      {"cars.bmp", "BMW and Audi and Volvo\n", false},
      {"page.svg", html_page, false},
      {"notes.svg", "svg notes: <svg> is the root tag\n", false},
      {"doctype.svg",
       "\xEF\xBB\xBF<?xml version=\"1.0\" standalone=\"no\"?>\n<!-- drawn by hand -->\n"
       "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x.dtd\" [ <!ENTITY e \">\"> ]>\n"
       "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"></svg:svg>",
       true},
  };
  for (const auto &c : cases) {
    write(c.name, c.bytes);
    LogCapture logs;
    const auto uri = encode_image_base64(docs(c.name));
    EXPECT_EQ(uri.has_value(), c.embedded) << c.name;
    if (c.embedded)
      continue;
    const std::string ext = c.name.substr(c.name.rfind('.') + 1);
    const std::string kind = ext == "jpg" ? "JPEG" : ext == "webp" ? "WebP" : text_upper(ext);
    EXPECT_EQ(logs.texts("WARNING"),
              std::vector<std::string>{"⚠️ 無法將圖片 " + docs(c.name) +
                                       " 編碼為 Base64: 內容不是 " + kind + " 圖片"})
        << c.name;
  }

  // Links lead to regular files only; the kernel's own files are never read into a page.
  fs::create_symlink(docs("img/a.png"), docs("link.png"));
  EXPECT_TRUE(encode_image_base64(docs("link.png")).has_value());
  fs::create_symlink("/proc/self/environ", docs("env.png"));
  fs::create_symlink("/dev/zero", docs("zero.png"));
  LogCapture logs;
  EXPECT_EQ(encode_image_base64(docs("env.png")), std::nullopt);
  EXPECT_EQ(encode_image_base64(docs("zero.png")), std::nullopt);

  // Past the bound the file is not read: a sparse file takes no room on disk.
  write("big.png", kPng);
  fs::resize_file(docs("big.png"), 50u * 1024 * 1024 + 1);
  EXPECT_EQ(encode_image_base64(docs("big.png")), std::nullopt);
  write("fits.png", kPng);
  fs::resize_file(docs("fits.png"), 50u * 1024 * 1024);
  const auto fits = encode_image_base64(docs("fits.png"));
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->size(),
            std::string("data:image/png;base64,").size() + 50u * 1024 * 1024 / 3 * 4 + 4);
  EXPECT_EQ(logs.texts("WARNING"),
            (std::vector<std::string>{
                "⚠️ 無法將圖片 " + docs("env.png") +
                    " 編碼為 Base64: 系統檔案 (/proc、/sys) 不嵌入",
                "⚠️ 無法將圖片 " + docs("zero.png") + " 編碼為 Base64: 不是一般檔案",
                "⚠️ 無法將圖片 " + docs("big.png") + " 編碼為 Base64: 檔案大於 50 MiB"}));
}

TEST(EncodeImage, MissingFileIsSilent) {
  LogCapture logs;
  EXPECT_EQ(encode_image_base64("/nonexistent/x.png"), std::nullopt);
  EXPECT_TRUE(logs.lines().empty());
}

} // namespace
} // namespace vaskit::prosett
