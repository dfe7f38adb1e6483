// The configuration loaders: the input read as YAML and as JSON. A file that does not load ends
// in config::ParseError with a position inside the text, never in another exception; what loads
// can be printed, tested for truth and written as JSON that reads back as the same value.
#include "core/config.hpp"
#include "harness.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace config = vaskit::config;

namespace {

// An upper bound of the lines of `s`: YAML also breaks lines at CR, NEL, LS and PS.
int count_lines(std::string_view s) {
  int lines = 1;
  for (char c : s)
    lines += c == '\n' || c == '\r' || c == '\x85' || c == '\xA8' || c == '\xA9';
  return lines;
}

bool all_finite(const config::json &v) {
  if (v.is_number_float())
    return std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const auto &item : v)
      if (!all_finite(item))
        return false;
  }
  return true;
}

void check_loaded(const config::json &v) {
  (void)config::truthy(v);
  (void)config::to_text(v);
  // JSON has no infinities or NaN; every other value survives the round trip.
  if (!all_finite(v))
    return;
  const std::string dumped = v.dump();
  config::json back;
  try {
    back = config::parse_json(dumped);
  } catch (const config::ParseError &e) {
    FUZZ_CHECK(false, std::string("written JSON does not read back: ") + e.what());
  }
  FUZZ_CHECK(back == v, "JSON round trip changed the value: " + dumped);
}

template <class Load> void load(Load &&loader, std::string_view text) {
  config::json v;
  try {
    v = loader(text);
  } catch (const config::ParseError &e) {
    FUZZ_CHECK(e.line >= 0 && e.column >= 0 && e.line <= count_lines(text) + 1,
               "position " + std::to_string(e.line) + ":" + std::to_string(e.column));
    FUZZ_CHECK(*e.what() != '\0', "an empty message");
    return;
  }
  check_loaded(v);
}

std::string shown(const config::json &v) {
  return v.dump(-1, ' ', false, config::json::error_handler_t::replace);
}

// Noting how values were written never changes what loads, and a refusal can show each noted
// value.
template <class Parse> void spelled(Parse &&parse, std::string_view text) {
  config::json plain;
  try {
    plain = parse(text, nullptr);
  } catch (const config::ParseError &) {
    return;
  }
  config::Spellings spellings;
  const config::json noted = parse(text, &spellings);
  FUZZ_CHECK(shown(noted) == shown(plain), "noting spellings changed the value");
  config::use_spellings(std::move(spellings));
  (void)config::as_written(plain, config::Words::english, "a.b");
  config::use_spellings({});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  load([](std::string_view t) { return config::parse_yaml(t); }, text);
  load([](std::string_view t) { return config::parse_json(t); }, text);
  spelled([](std::string_view t, config::Spellings *s) { return config::parse_yaml(t, s); }, text);
  spelled([](std::string_view t, config::Spellings *s) { return config::parse_json(t, s); }, text);
  // The JSON loader builds the document its parser's own builder builds, key order and repeated
  // keys included (first place, last value), only without a search of the keys per key.
  config::json ours;
  try {
    ours = config::parse_json(text);
  } catch (const config::ParseError &) {
    return 0;
  }
  config::json reference;
  try {
    reference = config::json::parse(text);
  } catch (const config::json::exception &e) {
    FUZZ_CHECK(false, std::string("loaded, but the parser's own builder failed: ") + e.what());
  }
  FUZZ_CHECK(ours == reference, "a document other than the parser's own builder makes: " +
                                    ours.dump() + " against " + reference.dump());
  return 0;
}
