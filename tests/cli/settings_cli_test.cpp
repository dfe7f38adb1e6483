// The settings of every tool, read by one set of rules: a number is the text it was written as
// where a setting names no file, folder or cell; a setting left empty (null) takes its default;
// a refused value is shown as the file wrote it. Each row runs a tool on a configuration a user
// would write and checks what the run did with the value.
#include "support/fake_soffice.hpp"
#include "support/files.hpp"
#include "support/pptx_writer.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace gen = vaskit::testing::pptx;
using vaskit::testing::read_file;
using vaskit::testing::run_process;
using vaskit::testing::TempDir;
using vaskit::testing::write_file;

const std::string kBin = VASKIT_BIN_DIR;

bool contains(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

struct Row {
  const char *what;
  const char *tool;
  const char *file;   // the configuration file
  std::string config; // its text
  std::vector<std::string> args = {};
  int status = 0;
  std::string line = {}; // a whole line the run prints (standard output or error)
  std::function<void(const fs::path &)> prepare = {};
  std::function<void(const fs::path &)> check = {}; // what the run made in its folder
};

// Renderers that stand in for mmdc and LibreOffice (a one-page deck), and no mail program.
class Tools {
public:
  Tools() {
    vaskit::testing::write_file(dir_ / "bin/mmdc", "#!/bin/sh\nexit 0\n");
    fs::permissions(dir_ / "bin/mmdc", fs::perms::owner_all);
    path_ = vaskit::testing::install_fake_soffice(dir_ / "bin", 1);
  }
  std::vector<std::string> env() const { return {"PATH=" + path_, "VASKIT_MAIL_OPENER=none"}; }

private:
  TempDir dir_;
  std::string path_;
};

void run_rows(const std::vector<Row> &rows) {
  const Tools tools;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    write_file(dir / row.file, row.config);
    if (row.prepare)
      row.prepare(dir.path());
    std::vector<std::string> args{"-c", row.file};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto r = run_process(kBin + "/vaskit-" + row.tool, args, dir.path(), "", tools.env());
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    if (!row.line.empty()) {
      EXPECT_TRUE(contains("\n" + r.out + r.err, "\n" + row.line + "\n")) << row.line << "\n---\n"
                                                                          << r.out << r.err;
    }
    if (row.check)
      row.check(dir.path());
  }
}

// A one-slide deck with a shape a tenth of the slide, holding `text`.
void deck_with(const fs::path &dir, const std::string &text) {
  gen::Deck d;
  d.slides = {
      {gen::rect(2, "K", 1219200, 685800, 1219200, 685800, "FF0000", gen::para(gen::run(text))),
       false, 0}};
  gen::write(dir / "deck.pptx", d);
}

// Width and height from a GIF's screen descriptor.
std::pair<int, int> gif_size(const fs::path &p) {
  const std::string data = read_file(p);
  if (data.size() < 10)
    return {0, 0};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  return {byte(6) | byte(7) << 8, byte(8) | byte(9) << 8};
}

TEST(Settings, NumbersThatNameNothingAreTakenAsWritten) {
  run_rows({
      {.what = "chartwyn titles",
       .tool = "chartwyn",
       .file = "cfg.json",
       .config = R"({"config": {"input_folder": "in", "output_folder": "out",
                    "doc_titles": {"a.md": 2024, "b.md": 1.50}, "chart_titles": {"c.mmd": 1.5}}})",
       .line = "Processing Markdown: b.md -> 1.50",
       .prepare =
           [](const fs::path &d) {
             write_file(d / "in/a.md", "# Plan\n");
             write_file(d / "in/b.md", "# Notes\n");
           },
       .check =
           [](const fs::path &d) {
             const std::string index = read_file(d / "out/index.html");
             EXPECT_TRUE(contains(index, "</span> 2024</a>")) << index;
             EXPECT_TRUE(contains(index, "</span> 1.50</a>")) << index;
           }},
      {.what = "slidra keyword",
       .tool = "slidra",
       .file = "c.yaml",
       .config = "config:\n  search_keyword: 42\n  scale_width: 320\n  padding: 0\n",
       .line = "✅ Done: Slidra executed successfully. Processed 1 target images.",
       .prepare = [](const fs::path &d) { deck_with(d, "Figure 42"); },
       .check = [](const fs::path &d) { EXPECT_TRUE(fs::exists(d / "img/img1_slide1.gif")); }},
      {.what = "prosett watermark",
       .tool = "prosett",
       .file = "c.yaml",
       .config = "config:\n  output_path: out\n  watermark_enable: true\n  watermark_text: 1.50\n",
       .args = {"-f", "notes.md"},
       .line = "Done: prosett 執行成功。",
       .prepare = [](const fs::path &d) { write_file(d / "notes.md", "# Notes\n\nText.\n"); },
       .check =
           [](const fs::path &d) {
             EXPECT_TRUE(contains(read_file(d / "out/notes_1_50.html"), ">1.50</text>"));
           }},
      {.what = "shelvic titles and descriptions",
       .tool = "shelvic",
       .file = "config.yaml",
       .config = "document_title: 2024\ndocument_description: 3.10\ndocument1_title: 1.50\n"
                 "document1_file: a.html\ndocument1_description: 0x10\n",
       .line = "Done: Successfully generated HTML index at: ./index.html",
       .prepare = [](const fs::path &d) { write_file(d / "a.html", "<p>a</p>"); },
       .check =
           [](const fs::path &d) {
             const std::string page = read_file(d / "index.html");
             for (const char *shown :
                  {"<h1>2024</h1>", "<p>3.10</p>", "📄 1.50</h2>", "<p>0x10</p>"})
               EXPECT_TRUE(contains(page, shown)) << shown;
           }},
      {.what = "postrel default group",
       .tool = "postrel",
       .file = "c.yaml",
       .config = "config:\n  default_group: 2024\n  groups:\n    first:\n      mail_to: "
                 "\"a@example.com\"\n    2024:\n      mail_to: \"b@example.com\"\n",
       .args = {"-l"},
       .line = "  🔹 群組名稱: 2024 (預設)"},
  });
}

TEST(Settings, SettingsLeftEmptyTakeTheirDefaults) {
  run_rows({
      {.what = "slidra",
       .tool = "slidra",
       .file = "c.yaml",
       .config = "config:\n  target_slides:\n  search_keyword: ~\n  scale_width: null\n"
                 "  padding:\n",
       .line = "✅ Done: Slidra executed successfully. Processed 1 target images.",
       .prepare = [](const fs::path &d) { deck_with(d, "crop_region"); },
       // Drawn 4800 pixels wide: the 480 x 270 box, 40 pixels in on every side.
       .check =
           [](const fs::path &d) {
             EXPECT_EQ(gif_size(d / "img/img1_slide1.gif"), std::make_pair(400, 190));
           }},
      {.what = "chartwyn",
       .tool = "chartwyn",
       .file = "cfg.json",
       .config = R"({"config": {"input_folder": "in", "output_folder": "out",
                    "index_title": null, "doc_titles": null, "chart_titles": null}})",
       .line = "Processing Markdown: a.md -> a",
       .prepare = [](const fs::path &d) { write_file(d / "in/a.md", "# A\n"); },
       .check =
           [](const fs::path &d) {
             EXPECT_TRUE(contains(read_file(d / "out/index.html"), "Project Documentation"));
           }},
      {.what = "folvane",
       .tool = "folvane",
       .file = "c.json",
       .config = R"({"config": {"input_folder": "in", "layout": {"cols": null, "rows": null},
                    "margin": null, "default_expense_type": null}})",
       .line = "[INIT] Layout: 2x1, Landscape=False",
       .prepare = [](const fs::path &d) { fs::create_directory(d / "in"); }},
      {.what = "folvane layout",
       .tool = "folvane",
       .file = "c.json",
       .config = R"({"config": {"input_folder": "in", "layout": null}})",
       .line = "[INIT] Layout: 2x1, Landscape=False",
       .prepare = [](const fs::path &d) { fs::create_directory(d / "in"); }},
      // The default cells are read; the run gets as far as the data file.
      {.what = "procly",
       .tool = "procly",
       .file = "c.json",
       .config = R"({"config": {"system_data_path": "sys.csv", "customer_data_path": "c.xlsx",
                    "system_data": null, "customer_data": null}})",
       .status = 1,
       .line = "Failed: System data file not found at: sys.csv"},
      {.what = "ledgrin",
       .tool = "ledgrin",
       .file = "c.json",
       .config = R"({"config": {"path": "data", "dry_run": true}, "excel_in": null})",
       .line = "Starting expense processing in: data",
       .prepare = [](const fs::path &d) { fs::create_directory(d / "data"); }},
      {.what = "shelvic",
       .tool = "shelvic",
       .file = "config.yaml",
       .config = "document_title:\ndocument1_title: A\ndocument1_file: a.html\n",
       .prepare = [](const fs::path &d) { write_file(d / "a.html", "<p>a</p>"); },
       .check =
           [](const fs::path &d) {
             EXPECT_TRUE(contains(read_file(d / "index.html"), "<h1>Documentation</h1>"));
           }},
  });
}

TEST(Settings, ARefusedValueIsShownAsTheFileWroteIt) {
  run_rows({
      {.what = "prosett",
       .tool = "prosett",
       .file = "c.yaml",
       .config = "config:\n  input_path: 1.50\n",
       .status = 1,
       .line = "❌ Error: config.input_path must be text (a folder path), got 1.50 (a number)"},
      {.what = "chartwyn",
       .tool = "chartwyn",
       .file = "cfg.json",
       .config = R"({"config": {"input_folder": 1e3}})",
       .status = 1,
       .line = "[ERROR] config.input_folder must be text, got 1e3 (a number)"},
      {.what = "folvane",
       .tool = "folvane",
       .file = "c.json",
       .config = R"({"config": {"margin": 1e3}})",
       .status = 1,
       .line = "Error: margin must be a number from 0 to less than 297.5 (half the page's "
               "shorter side), got 1e3 (a number)"},
      {.what = "procly",
       .tool = "procly",
       .file = "c.json",
       .config = R"({"config": {"output_dir": 2.50}})",
       .status = 1,
       .line = "Failed: output_dir must be text, got 2.50 (a number)"},
      {.what = "ledgrin",
       .tool = "ledgrin",
       .file = "c.json",
       .config = R"({"config": {"path": "."}, "excel_in": {"amount_cell": 5.60e1}})",
       .status = 1,
       .line = "❌ excel_in.amount_cell must be text (a cell address such as \"P56\"), got 5.60e1 "
               "(a number)"},
      {.what = "postrel",
       .tool = "postrel",
       .file = "c.yaml",
       .config = "config:\n  mail_content: 0x10\n",
       .status = 1,
       .line = "❌ Error: 設定值 config.mail_content 必須是文字，目前為: 0x10 (數字)"},
      {.what = "shelvic",
       .tool = "shelvic",
       .file = "config.yaml",
       .config = "document1_title: A\ndocument1_file: 1.0e+3\n",
       .status = 1,
       .line = "Error: 設定值 document1_file 必須是文字，目前為: 1.0e+3 (數字)",
       .check = [](const fs::path &d) { EXPECT_FALSE(fs::exists(d / "index.html")); }},
      {.what = "slidra",
       .tool = "slidra",
       .file = "c.yaml",
       .config = "config:\n  scan_dir: On\n",
       .status = 1,
       .line = "❌ Error: 設定值 scan_dir 必須是文字，目前為: On (布林值)"},
  });
}

} // namespace
