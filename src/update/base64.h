// The lenient base64 decoder through which the page hands over binary data in text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view BAD_BASE64 = "bad base64";

// Standard alphabet; tab, line feed, carriage return and space are skipped anywhere; the first
// "=" ends the data whatever follows it; leftover bits of an incomplete last group are dropped.
// Any other byte before the first "=" answers BAD_BASE64.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view data);

}  // namespace shell
