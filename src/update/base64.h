// The lenient base64 decoder through which the page hands over binary data in text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view BAD_BASE64 = "bad base64";

// Standard alphabet; tab, line feed, carriage return and space are skipped anywhere; the first
// "=" ends the data whatever follows it; leftover bits of an incomplete last group are dropped.
// Any other byte before the first "=" answers BAD_BASE64. Runs the fastest kernel this processor has.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view data);

// The room the decoder needs for `length` characters: the most bytes they can give and the few
// that the block kernels store past the last one.
[[nodiscard]] constexpr std::size_t base64_room(std::size_t length) { return length / 4 * 3 + 3; }
// The same decoder into a buffer of the caller's, of at least base64_room(data.size()) bytes whose
// values do not matter, so that a caller decoding chunk after chunk needs neither a new buffer nor
// one filled first. Answers how many bytes it wrote at the start of `out`.
[[nodiscard]] std::expected<std::size_t, std::string> decode_base64_into(std::string_view data,
                                                                         std::span<std::uint8_t> out);

// The decoder's block kernels: each gives the same bytes or the same refusal as the scalar one.
enum class Base64Kernel { Scalar, Ssse3, Avx2 };
// The kernels this processor can run, the scalar one first and the fastest last.
[[nodiscard]] std::span<const Base64Kernel> base64_kernels();
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view data,
                                                                                  Base64Kernel kernel);
[[nodiscard]] std::expected<std::size_t, std::string> decode_base64_into(std::string_view data,
                                                                         std::span<std::uint8_t> out,
                                                                         Base64Kernel kernel);

}  // namespace shell
