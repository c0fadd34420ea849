// The page's base64 decoder, each of its kernels this processor runs, against a plain reading of
// its rule: the same bytes or the same refusal.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/update/base64.h"

namespace {

// Bit by bit, as the rule reads: white space skipped, the first "=" ends the data, any other
// byte outside the alphabet refuses, leftover bits dropped.
std::optional<std::vector<std::uint8_t>> reference(std::string_view text) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    auto at = alphabet.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
      bits &= (1u << count) - 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto want = reference(text);
  for (const auto kernel : shell::base64_kernels()) {
    const auto got = shell::decode_base64(text, kernel);
    if (got.has_value() != want.has_value() || (got && *got != *want) ||
        (!got && got.error() != shell::BAD_BASE64)) {
      std::fprintf(stderr, "kernel %d and rule disagree (%s / %s)\n", static_cast<int>(kernel),
                   got ? "bytes" : got.error().c_str(), want ? "bytes" : "refusal");
      std::abort();
    }
    // Into a buffer of just the room asked for, on the heap so that the sanitizer sees a store
    // past its end.
    std::vector<std::uint8_t> room(shell::base64_room(size));
    const auto into = shell::decode_base64_into(text, room, kernel);
    if (into.has_value() != want.has_value() ||
        (into && !std::equal(want->begin(), want->end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*into)))) {
      std::fprintf(stderr, "kernel %d into a buffer and rule disagree\n", static_cast<int>(kernel));
      std::abort();
    }
  }
  return 0;
}
