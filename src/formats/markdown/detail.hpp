// Byte-level helpers shared by the renderer's own files; tools include markdown.hpp instead.
#pragma once

#include "core/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vaskit::markdown::detail {

using text::ascii_lower;
using text::is_ascii_alpha;

inline constexpr std::size_t npos = std::string_view::npos;

inline bool is_digit(char c) {
  return text::is_ascii_digit(c);
}
inline bool is_blank_char(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}
// Python's \s and str.isspace() on ASCII.
inline bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}
inline bool is_word(char c) {
  return is_digit(c) || is_ascii_alpha(c) || c == '_';
}
inline bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return is_blank_char(c) || c == '\n'; });
}
// Whether s[i..] starts with `lit` (lower-case ASCII), in any letter case.
inline bool starts_with_ci(std::string_view s, std::size_t i, std::string_view lit) {
  return i <= s.size() && text::istarts_with_ascii(s.substr(i), lit);
}
inline std::size_t digits_end(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i]))
    ++i;
  return i;
}
// `s` without its leading and trailing ASCII white space.
inline std::string_view trim_ascii(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_ascii_space(s[b]))
    ++b;
  while (e > b && is_ascii_space(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

// Length of a list marker ("-", "*", "+", "1.", "12)") at s[pos] that a space or tab follows
// before `end`; 0 when none stands there.
std::size_t list_marker_length(std::string_view s, std::size_t pos, std::size_t end);

// The first position at or after `from` whose byte is `a`, `b` or `c`; s.size() when there is
// none. Eight bytes are tested at a time: the renderer's own scans pass over every byte of a
// text several times.
inline std::size_t find_byte_of(std::string_view s, std::size_t from, char a, char b, char c) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const auto spread = [](char x) { return ones * static_cast<unsigned char>(x); };
  const std::uint64_t wa = spread(a), wb = spread(b), wc = spread(c);
  const auto has_zero = [](std::uint64_t w) { return (w - ones) & ~w & highs; };
  std::size_t i = from;
  for (;; i += 8) {
    if (i + 8 > s.size())
      break;
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    if ((has_zero(w ^ wa) | has_zero(w ^ wb) | has_zero(w ^ wc)) == 0)
      continue;
    for (std::size_t k = i; k < i + 8; ++k)
      if (s[k] == a || s[k] == b || s[k] == c)
        return k;
  }
  for (; i < s.size(); ++i)
    if (s[i] == a || s[i] == b || s[i] == c)
      return i;
  return s.size();
}

} // namespace vaskit::markdown::detail
