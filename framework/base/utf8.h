// The one UTF-8 rule of every layer (no overlongs, no surrogates, nothing above U+10FFFF), and the
// Unicode White_Space property, for texts that must be checked byte by byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// Length of the valid UTF-8 sequence that `s` starts with (1 to 4), or 0 when it starts with none.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view s);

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
