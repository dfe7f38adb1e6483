// The renaming pass: two cells read from each workbook, a new name, and the move with backup.
#include "core/fs.hpp"
#include "core/text.hpp"
#include "formats/xlsx/quick_read.hpp"
#include "tools/ledgrin/ledgrin.hpp"
#include "vaskern/fileMg.hpp"

#include <ctime>
#include <filesystem>
#include <set>

namespace vaskit::ledgrin {

namespace fileMg = vaskern::fileMg;

namespace {

Clock g_clock;

std::chrono::system_clock::time_point now() {
  return g_clock ? g_clock() : std::chrono::system_clock::now();
}

// A section of the configuration; missing or left empty (null) counts as empty.
json section(const json &config_dict, const std::string &name) {
  const json value = config::setting_or(config_dict, name, json::object());
  if (!value.is_object())
    throw config::ConfigError::worded(
        name, "the \"" + name + "\" section must be a mapping; got " +
                  config::as_written(value, config::Words::english, name) + " instead");
  return value;
}

// The cleaned name as the start of a file name: without leading dots, which would make the new
// file hidden (".NET team_…") or leave a name of dots only.
std::string without_leading_dots(std::string name) {
  while (!name.empty() && name.front() == '.') {
    const std::size_t first = name.find_first_not_of('.');
    name = first == std::string::npos ? std::string() : text::lstrip(name.substr(first));
  }
  return name;
}

} // namespace

void set_clock(Clock clock) {
  g_clock = std::move(clock);
}

std::string datecode(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&seconds, &local);
  // to_time_t may round; the fraction is taken against the whole second it gave.
  auto fraction = at - std::chrono::system_clock::from_time_t(seconds);
  if (fraction < std::chrono::system_clock::duration::zero())
    fraction += std::chrono::seconds(1);
  const long long micros =
      std::chrono::duration_cast<std::chrono::microseconds>(fraction).count() % 1000000;
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d_%02d%02d%02d%02lld", local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, micros / 10000);
  return text;
}

std::string sanitize_filename(const CellValue &name) {
  if (std::holds_alternative<std::monostate>(name))
    return "Unknown";
  // A line break from a cell (Alt+Enter), a tab or any other control character would end up in
  // the file's name, where shells and file managers show or split it: each becomes a blank.
  const std::string value = xlsx::to_text(name);
  std::string kept;
  for (const text::CodePoint &u : text::code_points(value)) {
    const char32_t cp = u.cp;
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    const bool line_break = cp == 0x2028 || cp == 0x2029;
    if (u.ok && (control || line_break))
      kept += ' ';
    else if (u.len != 1 ||
             std::string_view("\\/*?:\"<>|").find(value[u.pos]) == std::string_view::npos)
      kept.append(value, u.pos, u.len);
  }
  return text::strip(kept);
}

std::vector<CellValue> get_excel_cell_value(const std::string &file_path,
                                            const std::vector<std::string> &cell_locations) {
  try {
    std::vector<xlsx::CellRef> refs;
    for (const std::string &location : cell_locations)
      refs.push_back(xlsx::parse_address(location));
    return xlsx::read_active_cells(file_path, refs);
  } catch (const std::exception &e) {
    log().error("Error reading excel " + text::printable(file_path) + ": " +
                text::printable(fs::error_reason(e.what(), file_path)));
    return std::vector<CellValue>(cell_locations.size());
  }
}

Outcome process_expense_rename(const json &config_dict) {
  if (!config_dict.is_object())
    throw config::ConfigError::worded(
        "", "the configuration file's top level must be a mapping of sections; got " +
                config::as_written(config_dict) + " instead");
  const json cfg_main = section(config_dict, "config");
  const json cfg_excel = section(config_dict, "excel_in");

  const std::string input_path = config::read_text(
      cfg_main, "path", "./data_ledgrin", "config.path", {.expected = "text (a folder path)"});
  const bool dry_run = config::read_flag(cfg_main, "dry_run", false, "config.dry_run");
  // A cell address that is not text would fail on every workbook, one skip line each.
  const auto cell = [&](const char *key, const char *fallback) {
    return config::read_text(
        cfg_excel, key, fallback, std::string("excel_in.") + key,
        {.expected = std::string("text (a cell address such as \"") + fallback + "\")"});
  };
  const std::string name_cell = cell("name_cell", "D6");
  const std::string amount_cell = cell("amount_cell", "P56");

  // A folder that is missing would otherwise look like an empty one: nothing done, status 0.
  std::error_code ec;
  const auto kind = std::filesystem::status(input_path, ec).type();
  if (kind == std::filesystem::file_type::not_found)
    throw config::ConfigError::worded(
        "config.path", "config.path: folder " + text::printable(input_path) + " does not exist");
  if (ec)
    throw config::ConfigError::worded("config.path", "config.path: cannot read folder " +
                                                         text::printable(input_path) + ": " +
                                                         ec.message());
  if (kind != std::filesystem::file_type::directory)
    throw config::ConfigError::worded("config.path", "config.path: " + text::printable(input_path) +
                                                         " is not a folder");

  const std::string target_dir = fileMg::get_folder_from_path(input_path);
  const std::string output_folder = fileMg::generate_output_path(target_dir, "results");
  const std::string backup_folder = fileMg::generate_output_path(target_dir, "backup");
  // Only the folder itself: the results and backup folders inside it are never read again.
  const auto files = fileMg::find_files_with_extensions(input_path, {".xlsx"}, false);

  log().info("Starting expense processing in: " + text::printable(input_path));
  std::size_t failed_moves = 0;
  // The names this dry run has handed out: a later workbook with the same name gets the number
  // the real run would give it.
  std::set<std::string> claimed;
  for (const FileEntry &entry : files) {
    const std::string &file_path = entry.path;
    const std::string base = fs::basename(file_path);
    const std::string shown_base = text::printable(base);
    const auto values = get_excel_cell_value(file_path, {name_cell, amount_cell});
    const CellValue &name = values.at(0);
    const CellValue &amount = values.at(1);
    if (std::holds_alternative<std::monostate>(name) ||
        std::holds_alternative<std::monostate>(amount)) {
      log().error("---> Skipping " + shown_base + ": Cannot find Name or Amount in " +
                  text::printable(name_cell) + " or " + text::printable(amount_cell));
      continue;
    }
    const std::string code = datecode(now());
    const std::string safe_name = without_leading_dots(sanitize_filename(name));
    const std::string safe_amount = sanitize_filename(amount);
    const std::string new_filename = safe_name + "_" + safe_amount + "_" + code + ".xlsx";
    const std::string dest_path = fs::join(output_folder, new_filename);
    const std::string backup_path = fs::join(backup_folder, base);
    if (dry_run) {
      // The name the move would write: a taken one gets its number, as the move gives it.
      std::string would_be;
      try {
        would_be = fileMg::free_dest_name(dest_path, claimed);
      } catch (const std::exception &e) {
        log().error("Failed to move " + text::printable(file_path) + ": " +
                    text::printable(e.what()));
        ++failed_moves;
        continue;
      }
      claimed.insert(would_be);
      log().info("[Dry-Run] Would move: " + shown_base + " -> " +
                 text::printable(fs::basename(would_be)));
      continue;
    }
    // The line names the file the move wrote, which has a number when the name was taken, so
    // it follows the move.
    try {
      const fileMg::MovedFile moved = fileMg::move_file_force(file_path, dest_path, backup_path);
      log().info("Processing: " + shown_base + " -> " + text::printable(fs::basename(moved.dest)));
    } catch (const std::exception &e) {
      log().info("Processing: " + shown_base + " -> " + text::printable(new_filename));
      log().error("Failed to move " + text::printable(file_path) + ": " +
                  text::printable(e.what()));
      ++failed_moves;
    }
  }
  // Each failure has been logged, so the outcome carries no line of its own.
  return Outcome::items_failed(failed_moves);
}

} // namespace vaskit::ledgrin
