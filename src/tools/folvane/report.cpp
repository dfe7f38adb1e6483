// The report pass: receipts renamed and listed, every receipt page laid into the next cell of the
// grid, and the merged report saved over the earlier one.
#include "tools/folvane/folvane.hpp"

#include "core/command.hpp"
#include "core/fs.hpp"
#include "core/interrupt.hpp"
#include "core/text.hpp"
#include "formats/pdf/info.hpp"
#include "formats/pdf/text.hpp"

#include <filesystem>

namespace vaskit::folvane {

namespace fs = std::filesystem;

namespace {

// The mark every report carries in its document information: what tells folvane's own earlier
// report from a user's file under the same name.
const std::string kReportMarkKey = "VaskitReport";
const std::string kReportMarkValue = "folvane";

} // namespace

bool is_folvane_report(const std::string &path) {
  try {
    return pdf::read_info_entry(path, kReportMarkKey) == kReportMarkValue;
  } catch (const std::exception &) {
    return false;
  }
}

bool Folvaner::report_path_free() const {
  // Nothing there (a link to nothing included: the save writes through it).
  std::error_code ec;
  if (fs::status(output_file, ec).type() == fs::file_type::not_found)
    return true;
  if (is_folvane_report(output_file))
    return true;
  log().error("❌ " + text::printable(output_file) +
              " 不是 folvane 產生的合併報表，本次未更名或寫入任何檔案：請將它改名，或在設定中改用"
              "其他 output_folder。");
  return false;
}

Outcome Folvaner::run() {
  // The report's path comes from the configuration file: no control sequences to the terminal.
  const std::string shown_output = text::printable(output_file);
  // The earlier report stays until a complete new one replaces it; a user's file in its place is
  // never replaced at all.
  if (!report_path_free())
    return Outcome::run_failed();

  // Without its input folder the run has nothing to do and says so once.
  if (!input_folder_found())
    return Outcome::run_failed();

  // One session for the whole pass; each receipt's text is read once, by the renaming.
  const pdf::TextSession text_session;
  auto renamed = rename_and_read(false);

  const auto files = get_file_list();
  if (files.empty()) {
    log().warning("No PDF files found to merge.");
    return Outcome::items_failed(renamed.failed);
  }

  const auto [cell_w, cell_h] = calculate_cell_layout();
  std::optional<pdf::Page> current_output_page;
  long long item_index = 0;
  const long long items_per_page = cols * rows;
  log().info("[STEP 1] Processing " + std::to_string(files.size()) + " files...");

  std::vector<ReceiptInfo> receipt_infos;
  std::size_t placed = 0;
  std::size_t failed = 0; // receipts that could not be read or put no page into the report
  for (const auto &[f_path, f_name] : files) {
    // File names and receipt text go to the terminal: no control sequences from them.
    const std::string shown_name = text::printable(f_name);
    try {
      const auto found = renamed.read.find(vaskit::fs::abspath(f_path));
      ReadReceipt read;
      if (found != renamed.read.end()) {
        read = std::move(found->second);
      } else {
        read.failure = read_receipt(f_path, read.info);
      }
      ReceiptInfo &info = read.info;
      info.filename = f_name;
      receipt_infos.push_back(info);

      std::string dt_text = present(info.datetime) ? *info.datetime
                            : present(info.date)   ? *info.date
                                                   : "未知";
      std::string addr_text = present(info.address) ? " | 地址: " + *info.address : "";
      std::string tail = text::printable("檔案: " + f_name + " | 日期時間: " + dt_text +
                                         " | 總計: $" + text_or_none(info.total) + addr_text);
      log().info("✅ " + tail);
      cli::echo("[收據資訊] " + tail);

      // A receipt whose text cannot be read (damaged, or past the reader's bounds) keeps its row
      // group in the workbook, its values unknown, so that the claim shows it is missing; its
      // pages are not drawn.
      if (read.failure) {
        log().error("Failed " + shown_name + ": " + *read.failure);
        ++failed;
        continue;
      }

      pdf::Reader reader(f_path);
      const std::size_t placed_before = placed;
      for (const auto &source_page : reader.pages()) {
        if (item_index % items_per_page == 0) {
          if (current_output_page) {
            writer.add_page(*current_output_page);
          }
          current_output_page = writer.create_blank_page(page_width, page_height);
          item_index = 0;
        }
        const long long col = item_index % cols;
        const long long row = item_index / cols;
        const double x_pos = margin + static_cast<double>(col) * cell_w;
        const double y_pos = page_height - margin - static_cast<double>(row + 1) * cell_h;

        if (auto params = _get_layout_params(source_page, {x_pos, y_pos, cell_w, cell_h})) {
          current_output_page->merge_transformed_page(source_page, placement(*params));
          ++placed;
        }
        if (draw_grid) {
          current_output_page->merge_page(_create_red_frame_page(x_pos, y_pos, cell_w, cell_h));
        }
        ++item_index;
      }
      // A receipt missing from the report must not pass unnoticed.
      if (placed == placed_before) {
        log().error(
            "Failed " + shown_name + ": " +
            (reader.pages().empty() ? "the PDF has no pages" : "no page has an area to draw"));
        ++failed;
      }
    } catch (const std::exception &e) {
      log().error("Failed " + shown_name + ": " + reason_without_path(e.what(), f_path));
      ++failed;
    }
  }

  if (current_output_page) {
    writer.add_page(*current_output_page);
  }
  std::size_t unwritten = 0; // outputs that could not be written
  bool saved = false;
  // Pages of blank cells only are no report: the earlier one, if any, stays.
  if (placed == 0) {
    log().warning("No receipt pages could be placed; merged report not written: " + shown_output);
  } else if (_save_file()) {
    saved = true;
  } else {
    ++unwritten;
  }
  // After the report, and even when its save failed: the workbook reports its own outcome.
  if (!receipt_infos.empty() && !export_receipts_to_excel(receipt_infos)) {
    ++unwritten;
  }
  const Outcome outcome = Outcome::items_failed(renamed.failed + failed + unwritten);
  // The run's success lines come last, once nothing can fail any more; a run that failed says
  // only that its report was saved.
  if (saved && outcome.ok()) {
    log().info("[DONE] Successfully saved merged report: " + shown_output);
    cli::echo("Success: " + shown_output);
  } else if (saved) {
    log().info("Merged report saved without what failed above: " + shown_output);
  }
  return outcome;
}

bool Folvaner::_save_file() {
  const fs::path out(output_file);
  const fs::path output_dir = out.parent_path();
  if (!output_dir.empty() && !fs::exists(output_dir)) {
    fs::create_directories(output_dir);
  }
  try {
    writer.set_info(kReportMarkKey, kReportMarkValue);
    {
      // Written beside the target and renamed over it; an interrupt waits for the rename, so
      // that either the earlier report or the whole new one is there, and no temporary.
      const interrupt::Hold hold;
      writer.write(output_file);
    }
    return true;
  } catch (const std::exception &e) {
    log().error("Save failed: " + text::printable(e.what()));
    return false;
  }
}

} // namespace vaskit::folvane
