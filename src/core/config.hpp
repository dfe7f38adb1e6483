// Configuration files as ordered mappings (key order kept, as the tools' templates rely on it).
// YAML scalars are typed by the YAML 1.1 rules the tools' users wrote their files for: unquoted
// true/false/yes/no/on/off are booleans, integers and floats are numbers, ~/null/empty are null;
// quoted scalars always stay text.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vaskit::config {

using json = nlohmann::ordered_json;

// A file that does not parse; line and column are 1-based (0 when unknown).
class ParseError : public std::runtime_error {
public:
  ParseError(const std::string &msg, int line, int column)
      : std::runtime_error(msg), line(line), column(column) {}
  int line;
  int column;
};

// How a file wrote the values that read differently from how they show: `yes` that reads true,
// `1.50` that reads 1.5, `0x1F` that reads 31, JSON's `1e3` that reads 1000.0. The typed values
// stay what the tools read; a refusal shows such a value as written, and a number taken as text
// is its text as written (a title `1.50` is "1.50").
class Spellings {
public:
  // The value at `path` (keys joined by ".", list positions as "[i]": "config.padding",
  // "config.mail_to[1]") was written `written`. Beyond kMaxEntries, entries are no longer kept:
  // their values then show as they read.
  void add(std::string path, const json &value, std::string written);
  // How `value` was written, found by the key path a tool names it by: an entry whose path is
  // `key_path`, or ends with "." + `key_path` (a tool names a setting of its section without the
  // section: "padding" for "config.padding"; `["name"]` in a key path stands for ".name"), and
  // whose value is `value`. nullopt when there is none, or when several disagree.
  std::optional<std::string> find(std::string_view key_path, const json &value) const;
  bool empty() const { return entries_.empty(); }

  static constexpr std::size_t kMaxEntries = 100'000;

private:
  struct Entry {
    std::string path;
    json value;
    std::string written;
  };
  std::vector<Entry> entries_;
};

// Parses YAML text holding one document; "<<" merge keys are resolved, aliases expand to copies,
// keys that are not text take their text form (to_text). Throws ParseError for a syntax error,
// bytes that are not UTF-8 or control characters, a second document, an undefined, duplicate
// or self-containing anchor, an explicit tag whose type cannot be built, a collection as a key,
// nesting deeper than 1000 levels, or more than a million nodes (or 64 MiB of text) once aliases
// are expanded; std::bad_alloc when memory runs out. When `spellings` is given, it receives how
// every unquoted true/false value and number was written where that differs from how it shows.
json parse_yaml(std::string_view text, Spellings *spellings = nullptr);
// Parses JSON text. Throws ParseError. When `spellings` is given, it receives how every real
// number was written where that differs from how it shows (`1e3`, `1.50`).
json parse_json(std::string_view text, Spellings *spellings = nullptr);

// The spellings of the configuration the running tool reads its settings from, replacing those
// of an earlier one: refusals (as_written with a key path, ConfigError, text_setting) and numbers
// taken as text go by them. The configuration loaders set them; a mapping a test builds in code
// has none, and its values show as they read.
void use_spellings(Spellings spellings);
const Spellings &spellings_in_use();
// Python truthiness: null, false, 0, 0.0, "" and empty containers are false.
bool truthy(const json &v);
// Python str() of a value: None, True/False, integers, floats as repr, text as is; lists and
// mappings as repr.
std::string to_text(const json &v);
// Python repr() of a value: 'text' with Python's quoting and escapes, [a, b], {'k': v}; other
// values as to_text.
std::string repr(const json &v);
// The value under `key` of a mapping, or `fallback` when the key is absent (like dict.get).
json get_or(const json &mapping, const std::string &key, const json &fallback);
// The setting under `key` of a mapping, or `fallback` when the key is absent or null: a setting
// left empty takes its default.
json setting_or(const json &mapping, const std::string &key, const json &fallback);

// A value as an error message shows it: compact JSON, invalid UTF-8 replaced, control
// characters escaped (text::printable), so that it is safe for a terminal.
std::string shown(const json &v);

// The language of the line a value is named in: the tools' lines are English or Traditional
// Chinese.
enum class Words { english, chinese };
// The kind of a value as a message names it: "text", "a number", "a true/false value", "a list",
// "a mapping", "null"; in Chinese 文字, 數字, 布林值, 清單, 對應表, 空值.
std::string kind_of(const json &v, Words words = Words::english);
// A value the way a refusal shows it: as written and its kind: `"1600" (text)`, `yes (a
// true/false value)`, `1e3 (a number)`; in Chinese `"1600" (文字)`. Text is shown in double
// quotes (so that a number the file quoted reads as text); a true/false value or a number as the
// configuration in use wrote it under `key_path` (spellings_in_use), else as shown. Null is shown
// as "null" alone.
std::string as_written(const json &v, Words words = Words::english, std::string_view key_path = {});
// The text of a number as the configuration in use wrote it under `key_path` (a title `1.50` is
// "1.50", JSON's `1e3` is "1e3"), else its text form (to_text).
std::string number_text(const json &number, std::string_view key_path);

// A configuration value a tool cannot use, the one error type of every tool's configuration.
// `key_path` names the value the way the file's user finds it: "layout.cols", "config.groups",
// "address_mapping.ZVT"; "" names the file's whole content. what() reads
// "<key path> must be <expected>, got <as_written(value, english, key path)>", with "the
// configuration" as the subject when the key path is "".
class ConfigError : public std::runtime_error {
public:
  ConfigError(std::string key_path, const std::string &expected, const json &value);
  // The same error where the tool words the whole line itself (a folder that does not exist, a
  // value with a requirement that "must be <expected>" cannot say): `message` is what() as is.
  static ConfigError worded(std::string key_path, std::string message);
  const std::string &key_path() const noexcept { return key_path_; }

private:
  struct Worded {};
  ConfigError(Worded, std::string key_path, const std::string &message);
  std::string key_path_;
};

// The one "must be a mapping" check: returns when `value` is a mapping, throws
// ConfigError(key_path, expected, value) otherwise (null too: a caller for whom an empty file or
// a key without a value means "no settings" uses mapping_or_empty).
void require_mapping(const json &value, const std::string &key_path,
                     const std::string &expected = "a mapping");
// `value` for reading settings from: null (an empty file, a key written without a value) is
// replaced by an empty mapping; anything else must pass require_mapping.
json &mapping_or_empty(json &value, const std::string &key_path);

// A setting that is true or false, the one rule for every tool's such settings: a boolean as it
// is; a text that reads true/false, yes/no, on/off or 1/0 (any letter case, blanks around it
// ignored) as what it says, and the empty text as false; the numbers 0 and 1 as false and true
// (0.0 and 1.0 too: a number is taken by its value, whichever way the file wrote it); null or an
// absent key as `fallback`. Anything else (another text or number, a list, a mapping) throws
// ConfigError(key_path, "true or false", value), so that a tool refuses it before it does
// anything. `key_path` names the setting as the file's user finds it ("layout.landscape").
bool read_flag(const json &mapping, const std::string &key, bool fallback,
               const std::string &key_path);

// What a number given for a text setting stands for.
enum class Numbers {
  refused, // the setting names a file or folder (or a cell): a number there is a slip
  as_text, // its text as written is a fine value (a title 2024, a keyword 42)
};
// How one text setting is read and refused.
struct TextRule {
  Numbers numbers = Numbers::refused;
  Words words = Words::english;
  // What an English refusal says the value must be: "text", or "text (a folder path)".
  std::string expected = "text";
};
// A setting that must be text (a path, a file name, a keyword, a title), the one rule for every
// tool's such settings: text as it is; null as nullopt (the caller's default, or no text); a
// number as its text as written (number_text) where the rule takes numbers as text. Anything else
// (a boolean, which
// would otherwise become the text "True"; a list; a mapping; a number where it is refused) throws
// ConfigError naming `key_path` and showing the value as_written: "<key path> must be text, got
// true (a true/false value)", or in Chinese "設定值 <key path> 必須是文字，目前為: true (布林值)".
std::optional<std::string> text_setting(const json &value, const std::string &key_path,
                                        const TextRule &rule = {});
// The text setting under `key` of a mapping (text_setting), `fallback` when the key is absent or
// null.
std::string read_text(const json &mapping, const std::string &key, const std::string &fallback,
                      const std::string &key_path, const TextRule &rule = {});

} // namespace vaskit::config
