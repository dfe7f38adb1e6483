// Shared pieces of the folvane tests: the generated receipts, and a report as a run writes it.
#pragma once

#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "tools/folvane/folvane.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace folvane_test {

namespace fs = std::filesystem;

inline const fs::path &receipts() { return vaskit::testing::generated_receipts(); }

inline std::string receipt(const std::string &variant) {
  return (receipts() / (variant + ".pdf")).string();
}

// The report of a run over the "basic" receipt, made in its own folder below `work` and copied to
// `target`: a file folvane knows for its own whatever its name.
inline void copy_report(const fs::path &work, const fs::path &target) {
  const fs::path in = work / "report-run" / "in";
  fs::create_directories(in);
  fs::copy_file(receipt("basic"), in / "a.pdf");
  vaskit::folvane::Folvaner app(vaskit::folvane::json{
      {"input_folder", in.string()}, {"output_folder", (work / "report-run" / "out").string()}});
  vaskit::testing::LogCapture quiet;
  ::testing::internal::CaptureStdout();
  const auto outcome = app.run();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(outcome.ok());
  fs::copy_file(work / "report-run" / "out" / "taxi_receipt.pdf", target);
  fs::remove_all(work / "report-run");
}

} // namespace folvane_test
