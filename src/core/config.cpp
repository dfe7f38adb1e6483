#include "core/config.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace vaskit::config {

namespace {

// Nesting deeper than this is refused, as the YAML loader refuses it: printing a value recurses
// once per level.
constexpr int kMaxJsonDepth = 1000;

// 1-based line and column of byte `offset` of `text` (columns count characters).
std::pair<int, int> line_and_column(std::string_view text, std::size_t offset) {
  int line = 1, column = 1;
  const std::size_t upto = std::min(offset, text.size());
  for (std::size_t i = 0; i < upto; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

// The offset of the bracket that opens level `depth` (strings skipped), or the end of `text`.
std::size_t opening_of_level(std::string_view text, int depth) {
  int level = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++level == depth)
        return i;
    } else if (c == ']' || c == '}') {
      --level;
    }
  }
  return text.size();
}

[[noreturn]] void fail_at(std::string_view text, std::size_t offset, std::string msg) {
  const auto [line, column] = line_and_column(text, offset);
  throw ParseError(msg, line, column);
}

// Builds the document from the parser's events, with every failure the parser reports (a syntax
// error, a number beyond the range of a double) and too deep a nesting thrown as ParseError at its
// place. An object's members are gathered as read and made unique once the object closes: a
// lookup per key in the ordered mapping would take time in proportion to the keys before it. A
// key written twice keeps the place where it first appears and the value it was given last.
class DocumentBuilder {
public:
  DocumentBuilder(json &result, std::string_view text) : result_(result), text_(text) {}

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(json::number_integer_t value) { return place(value); }
  bool number_unsigned(json::number_unsigned_t value) { return place(value); }
  bool number_float(json::number_float_t value, const json::string_t & /*as written*/) {
    return place(value);
  }
  bool string(json::string_t &value) { return place(value); }
  bool binary(json::binary_t &value) { return place(std::move(value)); }

  bool start_object(std::size_t /*unknown*/) {
    enter();
    open_.push_back({&slot(json::object()), {}});
    return true;
  }
  bool key(json::string_t &name) {
    open_.back().members.emplace_back(name, nullptr);
    return true;
  }
  bool end_object() {
    --depth_;
    close_object(open_.back());
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*unknown*/) {
    enter();
    open_.push_back({&slot(json::array()), {}});
    return true;
  }
  bool end_array() {
    --depth_;
    open_.pop_back();
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string & /*last_token*/, const Exception &ex) {
    std::string msg = ex.what();
    // nlohmann prefixes "[json.exception.<kind>.<id>] ", syntax errors also "parse error at
    // line L, column C: ".
    if (msg.rfind("[json.exception.", 0) == 0)
      if (auto close = msg.find("] "); close != std::string::npos)
        msg.erase(0, close + 2);
    if (msg.rfind("parse error", 0) == 0)
      if (auto colon = msg.find(": "); colon != std::string::npos)
        msg.erase(0, colon + 2);
    // The position counts the bytes read, the offending one included.
    fail_at(text_, position > 0 ? position - 1 : 0, std::move(msg));
  }

private:
  // An array or object still being read. A value inside it is never moved while it is open:
  // its container only grows once that value is closed.
  struct Open {
    json *value;
    std::vector<std::pair<std::string, json>> members; // an object's, in file order, repeats kept
  };

  template <class Value> bool place(Value &&value) {
    slot(json(std::forward<Value>(value)));
    return true;
  }

  // Stores a value where the document reads next and returns it there.
  json &slot(json &&value) {
    if (open_.empty()) {
      result_ = std::move(value);
      return result_;
    }
    Open &top = open_.back();
    if (top.value->is_array()) {
      auto &items = top.value->get_ref<json::array_t &>();
      items.push_back(std::move(value));
      return items.back();
    }
    json &member = top.members.back().second;
    member = std::move(value);
    return member;
  }

  static void close_object(Open &object) {
    auto &members = object.members;
    // Equal keys side by side, each run in file order: the first names the place, the last
    // gives the value.
    std::vector<std::size_t> order(members.size());
    for (std::size_t i = 0; i < order.size(); ++i)
      order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return members[a].first < members[b].first;
    });
    std::vector<bool> repeated(members.size(), false);
    std::size_t unique = 0;
    for (std::size_t run = 0; run < order.size();) {
      std::size_t end = run + 1;
      while (end < order.size() && members[order[end]].first == members[order[run]].first)
        repeated[order[end++]] = true;
      if (end - run > 1)
        members[order[run]].second = std::move(members[order[end - 1]].second);
      ++unique;
      run = end;
    }
    // The keys are unique now, so they go in without the mapping's own search.
    auto &target =
        static_cast<json::object_t::Container &>(object.value->get_ref<json::object_t &>());
    target.reserve(unique);
    for (std::size_t i = 0; i < members.size(); ++i)
      if (!repeated[i])
        target.emplace_back(std::move(members[i].first), std::move(members[i].second));
  }

  void enter() {
    if (++depth_ > kMaxJsonDepth)
      fail_at(text_, opening_of_level(text_, depth_),
              "nested more than " + std::to_string(kMaxJsonDepth) + " levels deep");
  }

  json &result_;
  std::string_view text_;
  std::vector<Open> open_;
  int depth_ = 0;
};

// Passes every event on to the document builder and notes how each real number was written
// where that differs from how it shows, by where it stands in the document.
template <class Builder> class SpellingRecorder {
public:
  SpellingRecorder(Builder &builder, Spellings &spellings)
      : builder_(builder), spellings_(spellings) {}

  bool null() {
    value();
    return builder_.null();
  }
  bool boolean(bool b) {
    value();
    return builder_.boolean(b);
  }
  bool number_integer(json::number_integer_t n) {
    value();
    return builder_.number_integer(n);
  }
  bool number_unsigned(json::number_unsigned_t n) {
    value();
    return builder_.number_unsigned(n);
  }
  bool number_float(json::number_float_t d, const json::string_t &written) {
    value();
    const json number(d);
    if (written != shown(number))
      spellings_.add(path(), number, written);
    return builder_.number_float(d, written);
  }
  bool string(json::string_t &s) {
    value();
    return builder_.string(s);
  }
  bool binary(json::binary_t &b) {
    value();
    return builder_.binary(b);
  }
  bool start_object(std::size_t n) {
    value();
    open_.push_back({false, 0, {}});
    return builder_.start_object(n);
  }
  bool key(json::string_t &k) {
    open_.back().key = k;
    return builder_.key(k);
  }
  bool end_object() {
    open_.pop_back();
    return builder_.end_object();
  }
  bool start_array(std::size_t n) {
    value();
    open_.push_back({true, 0, {}});
    return builder_.start_array(n);
  }
  bool end_array() {
    open_.pop_back();
    return builder_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string &last_token, const Exception &ex) {
    return builder_.parse_error(position, last_token, ex);
  }

private:
  struct Level {
    bool list;
    std::size_t next; // a list's position of the next item
    std::string key;  // a mapping's key of the next value
  };

  // A value begins: in a list it takes the next position.
  void value() {
    if (!open_.empty() && open_.back().list)
      ++open_.back().next;
  }
  std::string path() const {
    std::string out;
    for (const Level &level : open_) {
      if (level.list)
        out += "[" + std::to_string(level.next - 1) + "]";
      else
        out += (out.empty() ? "" : ".") + level.key;
    }
    return out;
  }

  Builder &builder_;
  Spellings &spellings_;
  std::vector<Level> open_;
};

// The spellings refusals go by; set once a configuration is loaded.
Spellings &spellings_store() {
  static Spellings store;
  return store;
}

// `key_path` with `["name"]` read as ".name", the form entries are kept in.
std::string entry_form(std::string_view key_path) {
  std::string out;
  for (std::size_t i = 0; i < key_path.size(); ++i) {
    if (key_path.compare(i, 2, "[\"") == 0) {
      const auto close = key_path.find("\"]", i + 2);
      if (close != std::string_view::npos) {
        out += ".";
        out.append(key_path.substr(i + 2, close - i - 2));
        i = close + 1;
        continue;
      }
    }
    out += key_path[i];
  }
  return out;
}

} // namespace

void Spellings::add(std::string path, const json &value, std::string written) {
  if (entries_.size() < kMaxEntries)
    entries_.push_back({std::move(path), value, std::move(written)});
}

std::optional<std::string> Spellings::find(std::string_view key_path, const json &value) const {
  if (entries_.empty() || key_path.empty())
    return std::nullopt;
  const std::string wanted = entry_form(key_path);
  const std::string shown_value = shown(value);
  std::optional<std::string> found;
  for (const Entry &e : entries_) {
    const bool at =
        e.path == wanted || (e.path.size() > wanted.size() && e.path.ends_with(wanted) &&
                             e.path[e.path.size() - wanted.size() - 1] == '.');
    // Compared by kind and text, so that a NaN finds itself.
    if (!at || e.value.type() != value.type() || shown(e.value) != shown_value)
      continue;
    if (found && *found != e.written)
      return std::nullopt;
    found = e.written;
  }
  return found;
}

void use_spellings(Spellings spellings) {
  spellings_store() = std::move(spellings);
}

const Spellings &spellings_in_use() {
  return spellings_store();
}

json parse_json(std::string_view text, Spellings *spellings) {
  json result;
  DocumentBuilder builder(result, text);
  if (spellings) {
    SpellingRecorder<DocumentBuilder> recorder(builder, *spellings);
    json::sax_parse(text.begin(), text.end(), &recorder);
  } else {
    json::sax_parse(text.begin(), text.end(), &builder);
  }
  return result;
}

bool truthy(const json &v) {
  switch (v.type()) {
  case json::value_t::null:
  case json::value_t::discarded:
    return false;
  case json::value_t::boolean:
    return v.get<bool>();
  case json::value_t::number_integer:
    return v.get<long long>() != 0;
  case json::value_t::number_unsigned:
    return v.get<unsigned long long>() != 0;
  case json::value_t::number_float:
    return v.get<double>() != 0.0;
  case json::value_t::string:
    return !v.get_ref<const std::string &>().empty();
  case json::value_t::array:
  case json::value_t::object:
  case json::value_t::binary:
    return !v.empty();
  }
  return false;
}

std::string to_text(const json &v) {
  switch (v.type()) {
  case json::value_t::null:
  case json::value_t::discarded:
    return "None";
  case json::value_t::boolean:
    return v.get<bool>() ? "True" : "False";
  case json::value_t::string:
    return v.get<std::string>();
  case json::value_t::number_float:
    return text::float_repr(v.get<double>());
  case json::value_t::array:
  case json::value_t::object:
    return repr(v);
  default:
    return v.dump();
  }
}

std::string repr(const json &v) {
  if (v.is_string())
    return text::py_repr(v.get<std::string>());
  if (v.is_array()) {
    std::string out = "[";
    bool first = true;
    for (const auto &item : v) {
      if (!first)
        out += ", ";
      first = false;
      out += repr(item);
    }
    return out + "]";
  }
  if (v.is_object()) {
    std::string out = "{";
    bool first = true;
    for (const auto &[key, item] : v.items()) {
      if (!first)
        out += ", ";
      first = false;
      out += text::py_repr(key) + ": " + repr(item);
    }
    return out + "}";
  }
  return to_text(v);
}

std::string shown(const json &v) {
  return text::printable(v.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string kind_of(const json &v, Words words) {
  const bool zh = words == Words::chinese;
  switch (v.type()) {
  case json::value_t::null:
  case json::value_t::discarded:
    return zh ? "空值" : "null";
  case json::value_t::boolean:
    return zh ? "布林值" : "a true/false value";
  case json::value_t::string:
    return zh ? "文字" : "text";
  case json::value_t::array:
    return zh ? "清單" : "a list";
  case json::value_t::object:
    return zh ? "對應表" : "a mapping";
  default:
    return zh ? "數字" : "a number";
  }
}

std::string as_written(const json &v, Words words, std::string_view key_path) {
  // "null" says what it is.
  if (v.is_null())
    return shown(v);
  std::string written;
  if (v.is_boolean() || v.is_number())
    if (auto spelled = spellings_in_use().find(key_path, v))
      written = text::printable(*spelled);
  return (written.empty() ? shown(v) : written) + " (" + kind_of(v, words) + ")";
}

std::string number_text(const json &number, std::string_view key_path) {
  if (auto spelled = spellings_in_use().find(key_path, number))
    return *spelled;
  return to_text(number);
}

ConfigError::ConfigError(std::string key_path, const std::string &expected, const json &value)
    : std::runtime_error((key_path.empty() ? std::string("the configuration") : key_path) +
                         " must be " + expected + ", got " +
                         as_written(value, Words::english, key_path)),
      key_path_(std::move(key_path)) {}

ConfigError::ConfigError(Worded, std::string key_path, const std::string &message)
    : std::runtime_error(message), key_path_(std::move(key_path)) {}

ConfigError ConfigError::worded(std::string key_path, std::string message) {
  return ConfigError(Worded{}, std::move(key_path), message);
}

void require_mapping(const json &value, const std::string &key_path, const std::string &expected) {
  if (!value.is_object())
    throw ConfigError(key_path, expected, value);
}

json &mapping_or_empty(json &value, const std::string &key_path) {
  if (value.is_null())
    value = json::object();
  require_mapping(value, key_path);
  return value;
}

bool read_flag(const json &mapping, const std::string &key, bool fallback,
               const std::string &key_path) {
  const json value = get_or(mapping, key, nullptr);
  switch (value.type()) {
  case json::value_t::null:
    return fallback;
  case json::value_t::boolean:
    return value.get<bool>();
  case json::value_t::number_integer:
  case json::value_t::number_unsigned:
  case json::value_t::number_float: {
    const double number = value.get<double>();
    if (number == 0 || number == 1)
      return number == 1;
    break;
  }
  case json::value_t::string: {
    std::string word = text::strip(value.get_ref<const std::string &>());
    std::transform(word.begin(), word.end(), word.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (word == "true" || word == "yes" || word == "on" || word == "1")
      return true;
    if (word.empty() || word == "false" || word == "no" || word == "off" || word == "0")
      return false;
    break;
  }
  default:
    break;
  }
  throw ConfigError(key_path, "true or false", value);
}

std::optional<std::string> text_setting(const json &value, const std::string &key_path,
                                        const TextRule &rule) {
  if (value.is_string())
    return value.get<std::string>();
  if (value.is_null())
    return std::nullopt;
  if (value.is_number() && rule.numbers == Numbers::as_text)
    return number_text(value, key_path);
  if (rule.words == Words::chinese)
    throw ConfigError::worded(key_path, "設定值 " + key_path + " 必須是文字，目前為: " +
                                            as_written(value, rule.words, key_path));
  throw ConfigError(key_path, rule.expected, value);
}

std::string read_text(const json &mapping, const std::string &key, const std::string &fallback,
                      const std::string &key_path, const TextRule &rule) {
  return text_setting(get_or(mapping, key, nullptr), key_path, rule).value_or(fallback);
}

json setting_or(const json &mapping, const std::string &key, const json &fallback) {
  json value = get_or(mapping, key, nullptr);
  return value.is_null() ? fallback : value;
}

json get_or(const json &mapping, const std::string &key, const json &fallback) {
  if (mapping.is_object()) {
    auto it = mapping.find(key);
    if (it != mapping.end())
      return *it;
  }
  return fallback;
}

} // namespace vaskit::config
