// Diagram rendering: Mermaid's syntax-error picture told from a diagram; an interrupt while the
// diagrams are handed to the renderer, before it has started, takes the run's own temporary
// folder with the run.
#include "core/fs.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "tools/chartwyn/diagrams.hpp"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using vaskit::testing::read_file;
using vaskit::testing::TempDir;
using vaskit::testing::write_file;

// The picture as Mermaid 11 draws it for a diagram it cannot read (style rules and icon paths
// shortened), with the root's attributes given.
std::string error_picture(const std::string &root_attributes) {
  return R"(<svg id="my-svg" width="100%" xmlns="http://www.w3.org/2000/svg" )"
         R"(xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 2412 512" )"
         R"(style="max-width: 512px;" )" +
         root_attributes +
         R"(><style xmlns="http://www.w3.org/1999/xhtml">#my-svg .error-icon{fill:#552222;})"
         R"(</style><g/><g><path class="error-icon" d="m411.313,123.313c6.25-6.25z"/>)"
         R"(<path class="error-icon" d="m459.02,148.98z"/><text class="error-text" x="1440" )"
         R"(y="250" font-size="150px" style="text-anchor: middle;">Syntax error in text</text>)"
         R"(<text class="error-text" x="1250" y="400" font-size="100px" )"
         R"(style="text-anchor: middle;">mermaid version 11.17.2</text></g></svg>)";
}

TEST(ErrorPicture, RecognisedByItsStructureNotByItsWords) {
  using vaskit::chartwyn::is_error_picture;
  const std::string marked = R"(role="graphics-document document" aria-roledescription="error")";
  EXPECT_TRUE(is_error_picture(error_picture(marked)));
  // Without the mark (a Mermaid that writes none), by what it draws.
  EXPECT_TRUE(is_error_picture(error_picture("")));
  EXPECT_TRUE(is_error_picture("<?xml version=\"1.0\"?>\n" + error_picture("")));

  // Diagrams that read the same: a flowchart whose boxes say it, and the picture's words among
  // what a diagram draws.
  EXPECT_FALSE(is_error_picture(
      R"(<svg id="my-svg" xmlns="http://www.w3.org/2000/svg" class="flowchart" )"
      R"(role="graphics-document document" aria-roledescription="flowchart-v2"><g class="root">)"
      R"(<g class="nodes"><g class="node default"><rect class="basic label-container"/>)"
      R"(<text class="error-text">Syntax error in text</text></g></g></g></svg>)"));
  std::string with_box = error_picture("");
  with_box.insert(with_box.find("<g/>"), R"(<rect x="0" y="0" width="10" height="10"/>)");
  EXPECT_FALSE(is_error_picture(with_box));
  // A picture of the same kind that is not the banner, and text that is not XML at all.
  std::string other_banner = error_picture("");
  other_banner.replace(other_banner.find("Syntax error in text"), 20, "Pipeline error ahead");
  EXPECT_FALSE(is_error_picture(other_banner));
  EXPECT_FALSE(is_error_picture(R"(<p aria-roledescription="error">Syntax error in text)"));
  EXPECT_FALSE(is_error_picture(R"(<html aria-roledescription="error"><body/></html>)"));
}

TEST(RenderDiagramsInterrupt, RemovesTheRenderersFolderBeforeTheRendererStarts) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempDir dir, tmp;
    // The renderer the project installs, as far as the batch needs to know: it never gets to run.
    write_file(dir / "bin/mmdc", "#!/bin/sh\n# vaskit-batch: 1\nexit 0\n");
    fs::permissions(dir / "bin/mmdc", fs::perms::owner_all);
    write_file(dir / "a.mmd", "graph TD; A-->B");
    const std::vector<vaskit::chartwyn::DiagramSource> diagrams{
        {(dir / "a.mmd").string(), (dir / "a.svg").string()}};
    EXPECT_EXIT(
        {
          ::setenv("PATH", (dir / "bin").c_str(), 1);
          ::setenv("TMPDIR", tmp.path().c_str(), 1);
          // The list of diagrams for the renderer is about to get its name in the run's folder.
          const vaskit::fs::ScopedWriteHook hook([&](vaskit::fs::WriteStage stage, std::size_t) {
            if (stage == vaskit::fs::WriteStage::before_rename) {
              write_file(dir / "pid", std::to_string(::getpid()));
              ::kill(::getpid(), sig);
            }
          });
          vaskit::chartwyn::render_diagrams(diagrams, 5, [](std::size_t, auto &) {});
          std::exit(0); // the signal should have ended the run before this
        },
        ::testing::KilledBySignal(sig), "");
    const std::string pid = read_file(dir / "pid");
    ASSERT_FALSE(pid.empty());
    // Under a long TMPDIR the folder is made in /tmp.
    for (const fs::path &root : {tmp.path(), fs::path("/tmp")})
      for (const auto &e : fs::directory_iterator(root))
        EXPECT_FALSE(e.path().filename().string().starts_with("vaskit-chartwyn-" + pid + "-"))
            << e.path();
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

} // namespace
