// Small text rules shared by the sign-in files: UTF-8 validity and Unicode white-space trimming.
#pragma once

#include <string_view>

namespace signin {

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Trims the characters of Unicode's White_Space property at both ends; bytes that do not form
// such a character (invalid UTF-8 included) are kept.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace signin
