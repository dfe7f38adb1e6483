#include "tools/procly/procly.hpp"

#include "core/text.hpp"
#include "tools/procly/tool_help.hpp"
#include "vaskern/fileMg.hpp"

namespace vaskit::procly {

vaskern::app_logging::Logger &log() {
  static vaskern::app_logging::Logger &logger = vaskern::app_logging::lazy_logger("Procly");
  return logger;
}

json default_cfg_template() {
  return config::parse_json(R"json({
  "config": {
    "system_data_path": "./data_procly/system_data.csv",
    "customer_data_path": "./data_procly/customer_data.xlsx",
    "output_dir": "./data_procly/out",
    "system_data": {
      "po_cell": "H2",
      "so_cell": "I2",
      "so_pos_cell": "J2",
      "so_suffix_cell": "K2",
      "qty_cell": "L2",
      "rdd_cell": "Q2"
    },
    "customer_data": {"po_cell": "F3", "qty_cell": "O3", "rdd_cell": "R3"}
  }
})json");
}

namespace {

// A cell section: absent or left empty (null) is empty; anything but a mapping is refused, since
// its cells would otherwise be replaced by the defaults without a word.
json subsection(const json &config, const std::string &key) {
  const json value = config::setting_or(config, key, json::object());
  config::require_mapping(value, key, "a mapping of column names to cell addresses");
  return value;
}

// A cell address: absent or null takes `fallback`; anything but text is refused.
std::string cell_setting(const json &section, const std::string &section_key,
                         const std::string &key, const std::string &fallback) {
  return config::read_text(section, key, fallback, section_key + "." + key,
                           {.expected = "text (a cell address such as \"" + fallback + "\")"});
}

} // namespace

Procly::Procly(const json &config) {
  const json cfg = config.is_object() ? config : json::object();
  system_data_path = config::read_text(cfg, "system_data_path", "", "system_data_path");
  customer_data_path = config::read_text(cfg, "customer_data_path", "", "customer_data_path");
  output_dir = config::read_text(cfg, "output_dir", "out", "output_dir");
  // A cell a section leaves out is the template's cell.
  const json defaults = default_cfg_template().at("config");
  using Cell = std::pair<std::string Procly::*, const char *>;
  const auto read_cells = [&](const char *section, std::initializer_list<Cell> cells) {
    const json given = subsection(cfg, section);
    for (const auto &[member, key] : cells)
      this->*member =
          cell_setting(given, section, key, defaults.at(section).at(key).get<std::string>());
  };
  read_cells("system_data", {{&Procly::sys_po_cell, "po_cell"},
                             {&Procly::sys_so_cell, "so_cell"},
                             {&Procly::sys_so_pos_cell, "so_pos_cell"},
                             {&Procly::sys_so_suffix_cell, "so_suffix_cell"},
                             {&Procly::sys_qty_cell, "qty_cell"},
                             {&Procly::sys_rdd_cell, "rdd_cell"}});
  read_cells("customer_data", {{&Procly::po_cell, "po_cell"},
                               {&Procly::qty_cell, "qty_cell"},
                               {&Procly::rdd_cell, "rdd_cell"}});
}

const cli::Command<Options> &procly_command() {
  static const cli::Command<Options> cmd{
      .name = "procly",
      .help = std::string(TOOL_HELP),
      .options = {cli::json_config_option<Options>("Path to JSON config file"),
                  cli::generate_config_option<Options>("Generate config_procly_template.json")}};
  return cmd;
}

int cmd_procly(const Options &options) {
  const auto resolved = vaskern::fileMg::start_json_command(
      options.generate_config, options.config,
      {.template_mapping = default_cfg_template(),
       .template_file = "config_procly_template.json",
       .template_line = "Template created: ",
       .missing_line = "Error: Please provide a JSON config file using -c."});
  if (!resolved.section)
    return resolved.status;
  const cli::OutcomeLines lines{"Success: ", "Failed: ", false};
  // Every setting is checked before anything is read.
  std::optional<Procly> app;
  try {
    app.emplace(*resolved.section);
  } catch (const config::ConfigError &e) {
    return cli::finish(Outcome::run_failed(e.what()), lines);
  }
  Outcome outcome = app->run();
  outcome.message = text::printable(outcome.message);
  // Both lines go to standard output; scripts and schedulers see a failed run in the status.
  return cli::finish(outcome, lines);
}

} // namespace vaskit::procly
