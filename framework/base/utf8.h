// The one UTF-8 rule of every layer (no overlongs, no surrogates, nothing above U+10FFFF), and the
// Unicode White_Space property, for texts that must be checked byte by byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

namespace utf8_detail {

struct Lead {
  std::size_t length;    // 0: not the first byte of any valid sequence
  unsigned char lo, hi;  // the range of the second byte
};

constexpr Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b >= 0xE0 && b <= 0xEF) return {3, static_cast<unsigned char>(b == 0xE0 ? 0xA0 : 0x80),  // overlong
                                      static_cast<unsigned char>(b == 0xED ? 0x9F : 0xBF)};   // surrogates
  if (b >= 0xF0 && b <= 0xF4) return {4, static_cast<unsigned char>(b == 0xF0 ? 0x90 : 0x80),  // overlong
                                      static_cast<unsigned char>(b == 0xF4 ? 0x8F : 0xBF)};   // above U+10FFFF
  return {0, 0, 0};
}

// How many bytes at the start of `s` belong to the sequence its first byte begins: the whole
// length when valid, else the maximal part that could still have begun a valid one.
constexpr std::size_t well_formed_prefix(std::string_view s, const Lead& lead) {
  if (lead.length == 0) return 0;
  std::size_t good = 1;
  for (; good < lead.length && good < s.size(); ++good) {
    const auto c = static_cast<unsigned char>(s[good]);
    if (good == 1 ? (c < lead.lo || c > lead.hi) : (c < 0x80 || c > 0xBF)) break;
  }
  return good;
}

}  // namespace utf8_detail

// Length of the valid UTF-8 sequence that `s` starts with (1 to 4), or 0 when it starts with none.
// Inline: the JSON reader asks it for every byte above ASCII.
[[nodiscard]] constexpr std::size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  const utf8_detail::Lead lead = utf8_detail::lead_of(static_cast<unsigned char>(s[0]));
  return lead.length != 0 && utf8_detail::well_formed_prefix(s, lead) == lead.length ? lead.length : 0;
}

struct Utf8Char {
  char32_t code;
  std::size_t length;
};

// The code point of the valid UTF-8 sequence that `s` starts with, or none.
[[nodiscard]] std::optional<Utf8Char> decode_utf8(std::string_view s);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// `in` with each maximal ill-formed part replaced by U+FFFD, as decoding it as text would.
[[nodiscard]] std::string to_valid_utf8(std::string_view in);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code);

// Unicode's White_Space property.
[[nodiscard]] bool is_white_space(char32_t code);

// `text` without the White_Space characters at both ends; bytes that do not form such a
// character (invalid UTF-8 included) are kept.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace fw
