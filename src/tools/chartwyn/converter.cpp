#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "tools/chartwyn/chartwyn.hpp"
#include "tools/chartwyn/diagrams.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace vaskit::chartwyn {

namespace stdfs = std::filesystem;

namespace {

std::string text_setting(const json &conf, const char *key, const char *fallback,
                         config::Numbers numbers = config::Numbers::refused) {
  return config::read_text(conf, key, fallback, std::string("config.") + key, {.numbers = numbers});
}

// A title table, checked whole: a title that is not text is refused before the run writes
// anything, whether or not its file is in the folder; a number is the title as written (2024,
// 1.50). A null title leaves the file its name, a null table is no table.
std::map<std::string, std::string> title_table(const json &conf, const char *key) {
  std::map<std::string, std::string> titles;
  const json v = config::setting_or(conf, key, json::object());
  if (!v.is_object())
    throw config::ConfigError::worded(std::string("config.") + key,
                                      std::string("config.") + key +
                                          " must be a mapping of file names to titles");
  for (const auto &[name, title] : v.items())
    if (auto text = config::text_setting(
            title, std::string("config.") + key + "[\"" + text::printable(name) + "\"]",
            {.numbers = config::Numbers::as_text}))
      titles.emplace(name, std::move(*text));
  return titles;
}

// The entry names of a folder as the file system lists them (not sorted).
std::vector<std::string> list_names(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &entry : stdfs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

bool has_suffix_ignoring_case(const std::string &name, std::string_view suffix) {
  return text::ends_with(text::lower(name), suffix);
}

// The configured title of a listed file, else its base name.
std::string title_for(const std::map<std::string, std::string> &titles, const std::string &name,
                      const std::string &base) {
  const auto it = titles.find(name);
  return it == titles.end() ? base : it->second;
}

// One source of the pass and the name its output files get.
struct Planned {
  std::string name;  // as the folder lists it
  std::string base;  // the name without its final extension
  std::string stem;  // its page is stem + ".html", a diagram's SVG stem + ".svg"
  std::string taken; // when stem != base: the source that has the base name, or the index page
};

// Output names for the sources in the order the pass handles them. A source keeps its base name
// unless the index page or an earlier source has it; then it gets the first "<base>_<n>"
// (n = 2, 3, ...) that is neither any source's own base name nor taken already, so that a source
// whose name clashes with nothing keeps it. A page and a diagram's SVG share the stem, so
// distinct stems keep every file of the run apart. Names compare as bytes, as the file system
// does: "x.md" and "x.MD" both make x.html, "Index.md" makes Index.html.
std::vector<Planned> plan_pages(const std::vector<std::string> &names) {
  std::vector<Planned> planned;
  std::set<std::string> bases;
  for (const auto &name : names) {
    planned.push_back({name, fs::splitext(name).first, {}, {}});
    bases.insert(planned.back().base);
  }
  std::map<std::string, std::string> owner{{"index", "the index page"}};
  for (auto &p : planned) {
    const auto [it, fresh] = owner.emplace(p.base, text::sanitize_utf8(p.name));
    p.stem = p.base;
    if (fresh)
      continue;
    p.taken = it->second;
    for (std::size_t n = 2;; ++n) {
      p.stem = p.base + "_" + std::to_string(n);
      if (!bases.contains(p.stem) && owner.emplace(p.stem, text::sanitize_utf8(p.name)).second)
        break;
    }
  }
  return planned;
}

// The line for a source whose page (and SVG) could not keep its base name.
void warn_moved(const Planned &p, bool diagram) {
  if (p.taken.empty())
    return;
  const std::string shown = text::sanitize_utf8(p.name);
  std::string line = "Page name " + text::sanitize_utf8(p.base) + ".html of " + shown +
                     " is taken by " + p.taken + ": " + shown + " is written to " +
                     text::sanitize_utf8(p.stem) + ".html";
  if (diagram)
    line += " and " + text::sanitize_utf8(p.stem) + ".svg";
  log().warning(line);
}

// Text as read in universal-newline mode: "\r\n" and a lone "\r" become "\n".
std::string universal_newlines(std::string s) {
  if (s.find('\r') == std::string::npos)
    return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r') {
      out += s[i];
      continue;
    }
    out += '\n';
    if (i + 1 < s.size() && s[i + 1] == '\n')
      ++i;
  }
  return out;
}

std::string section(std::string_view heading, const std::vector<std::string> &links) {
  if (links.empty())
    return "";
  std::string out = "<h3>" + std::string(heading) + "</h3><ul>";
  for (const auto &l : links)
    out += l;
  return out + "</ul>";
}

void replay(const std::string &text, std::FILE *stream) {
  if (text.empty())
    return;
  std::cout.flush();
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

} // namespace

MermaidConverter::MermaidConverter(const json &config_dict) : conf(config_dict) {
  config::require_mapping(conf, "config");
  input_folder = text_setting(conf, "input_folder", "./data_chartwyn");
  output_folder = text_setting(conf, "output_folder", "./data_chartwyn/html_out");
  index_title =
      text_setting(conf, "index_title", "Project Documentation", config::Numbers::as_text);
  doc_titles = title_table(conf, "doc_titles");
  chart_titles = title_table(conf, "chart_titles");
  log().debug(config::to_text(conf));
}

void MermaidConverter::_prepare_output_dir() const {
  std::error_code ec;
  if (stdfs::exists(output_folder, ec))
    return;
  stdfs::create_directories(output_folder);
  log().info("Created output directory: " + output_folder);
}

bool MermaidConverter::_check_mmdc() {
  return process::which("mmdc").has_value();
}

int mmdc_timeout_seconds() {
  constexpr int kDefault = 120;
  constexpr long kMax = 86400;
  const char *v = std::getenv("VASKIT_MMDC_TIMEOUT");
  if (v == nullptr || *v == '\0')
    return kDefault;
  const std::string_view text(v);
  long n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error == std::errc() && end == text.data() + text.size() && n > 0 && n <= kMax)
    return static_cast<int>(n);
  // A limit the user set and the run silently ignored would leave them guessing.
  log().warning("VASKIT_MMDC_TIMEOUT=\"" + text::printable(v) +
                "\" is not a whole number of seconds from 1 to " + std::to_string(kMax) +
                "; each diagram gets " + std::to_string(kDefault) + " seconds");
  return kDefault;
}

Outcome MermaidConverter::run() const {
  std::size_t failed = 0;
  if (!_check_mmdc()) {
    const std::string msg = "Mermaid CLI ('mmdc') is not installed or not in PATH.\n"
                            "Please install it via: npm install -g @mermaid-js/mermaid-cli";
    log().error(msg);
    throw std::runtime_error(msg);
  }
  const int timeout = mmdc_timeout_seconds();
  std::error_code ec;
  if (!stdfs::exists(input_folder, ec))
    throw std::runtime_error("Input folder not found: " + input_folder);
  _prepare_output_dir();

  std::vector<std::string> md_links;
  std::vector<std::string> chart_links;

  // Every Markdown file, then every diagram, each kind in listing order: the order the pass
  // handles them, and so the order in which they claim their page names.
  std::vector<std::string> names;
  std::size_t md_count = 0;
  {
    std::vector<std::string> listed;
    for (auto &name : list_names(input_folder)) {
      if (!has_suffix_ignoring_case(name, ".md") && !has_suffix_ignoring_case(name, ".mmd"))
        continue;
      // Only regular files are sources: a FIFO would keep the run waiting for a writer, a device
      // such as /dev/zero would be read until memory runs out, a folder has no text. A dangling
      // link stays, and fails as a file that cannot be read.
      struct stat st {};
      if (::stat(fs::join(input_folder, name).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        log().warning("Left out " + text::sanitize_utf8(name) + ": is not a regular file");
        continue;
      }
      listed.push_back(std::move(name));
    }
    for (const auto &name : listed)
      if (has_suffix_ignoring_case(name, ".md"))
        names.push_back(name);
    md_count = names.size();
    for (const auto &name : listed)
      if (has_suffix_ignoring_case(name, ".mmd"))
        names.push_back(name);
  }
  const std::vector<Planned> planned = plan_pages(names);
  const std::size_t found = planned.size();
  // A page or image in the place of a source (a link to it, the same file under another name)
  // would replace that source.
  {
    std::vector<std::string> outputs{fs::join(output_folder, "index.html")};
    std::vector<std::string> inputs;
    for (std::size_t k = 0; k < planned.size(); ++k) {
      inputs.push_back(fs::join(input_folder, planned[k].name));
      outputs.push_back(fs::join(output_folder, planned[k].stem + ".html"));
      if (k >= md_count)
        outputs.push_back(fs::join(output_folder, planned[k].stem + ".svg"));
    }
    if (const auto refused = fs::output_on_input(outputs, inputs))
      throw std::runtime_error(*refused);
  }

  for (std::size_t k = 0; k < md_count; ++k) {
    const Planned &p = planned[k];
    const std::string src_path = fs::join(input_folder, p.name);
    const std::string html_name = p.stem + ".html";
    const std::string html_path = fs::join(output_folder, html_name);
    // A name that is not UTF-8 is shown with replacement characters; links keep its bytes.
    const std::string shown = text::sanitize_utf8(p.name);
    const std::string title = title_for(doc_titles, p.name, text::sanitize_utf8(p.base));
    warn_moved(p, false);
    log().info("Processing Markdown: " + shown + " -> " + title);
    try {
      // A FIFO would keep the run waiting for a writer, a device such as /dev/zero reading until
      // memory runs out.
      const std::string source = fs::read_regular_file(src_path);
      if (!text::valid_utf8(source))
        throw std::runtime_error("the file is not UTF-8 text");
      const std::string body = render_markdown(source);
      fs::write_file_atomic(html_path, render_page(title, body));
      md_links.push_back(link_line(html_name, "📘", title));
    } catch (const std::exception &e) {
      // A read error starts with the file's path; the line has named the file already.
      log().error("Failed to process " + shown + ": " + fs::error_reason(e.what(), src_path));
      ++failed;
    }
  }

  // The diagrams are rendered ahead, side by side, and handled here one by one in listing
  // order.
  const std::vector<Planned> diagrams(planned.begin() + static_cast<std::ptrdiff_t>(md_count),
                                      planned.end());
  std::vector<DiagramSource> sources;
  for (const Planned &p : diagrams)
    sources.push_back({fs::join(input_folder, p.name), fs::join(output_folder, p.stem + ".svg")});
  render_diagrams(sources, timeout, [&](std::size_t i, Rendered &r) {
    const Planned &p = diagrams[i];
    const std::string shown = text::sanitize_utf8(p.name);
    const std::string title = title_for(chart_titles, p.name, text::sanitize_utf8(p.base));
    const std::string &svg_path = sources[i].svg_path;
    warn_moved(p, true);
    log().info("Converting diagram: " + shown + " -> " + title + " ...");
    replay(r.out, stdout);
    replay(r.err, stderr);
    if (!r.ok) {
      log().error("Failed to convert " + shown + ": " + r.failure);
      ++failed;
      return;
    }
    // Anything else that goes wrong with a diagram ends the run.
    if (r.svg_error)
      std::rethrow_exception(r.svg_error);
    if (r.svg_missing)
      throw std::runtime_error("The renderer wrote no SVG file: " + svg_path);
    const std::string svg = universal_newlines(std::move(r.svg));
    if (!text::valid_utf8(svg))
      throw std::runtime_error("The SVG file is not UTF-8 text: " + svg_path);
    // Mermaid answers some diagrams it cannot read with a picture of its syntax error, and the
    // renderer may still end with status 0: that is no drawing of the diagram. Its SVG goes,
    // so that nothing in the site passes for the diagram.
    if (is_error_picture(svg)) {
      log().error("Failed to convert " + shown +
                  ": the renderer drew only Mermaid's \"Syntax error in text\" picture "
                  "(the diagram could not be read)");
      std::error_code removed;
      stdfs::remove(svg_path, removed);
      ++failed;
      return;
    }
    fs::write_file_atomic(fs::join(output_folder, p.stem + ".html"), render_page(title, svg));
    chart_links.push_back(link_line(p.stem + ".html", "📊", title));
  });

  // Files found and none converted made nothing: that is an error, not an empty folder.
  if (md_links.empty() && chart_links.empty()) {
    if (found > 0)
      return Outcome::items_failed(failed, "\n[ERROR] No page was made: " + std::to_string(failed) +
                                               " of " + std::to_string(found) +
                                               " .md and .mmd files failed.");
    return Outcome::done("\n[WARNING] No .md or .mmd files were found in the input folder.");
  }

  log().info("Generating index.html ...");
  const std::string index = render_index(index_title, section("Documentation", md_links),
                                         section("Flow Charts", chart_links));
  fs::write_file_atomic(fs::join(output_folder, "index.html"), index);
  // When only some failed, the site is made without them, and the closing line says so rather
  // than telling of success.
  if (failed > 0)
    return Outcome::items_failed(
        failed, "\n[ERROR] " + std::to_string(failed) + " of " + std::to_string(found) +
                    " .md and .mmd files failed; " + output_folder +
                    "/index.html links the other " + std::to_string(found - failed) + ".");
  return Outcome::done("\n[DONE] Successfully generated documentation in: " + output_folder +
                       "/index.html");
}

} // namespace vaskit::chartwyn
