// The lenient base64 decoder through which the page hands over binary data in text.
#include "shell/update/base64.h"

#include <array>
#include <cstring>

namespace shell {
namespace {

constexpr std::uint8_t SKIP = 0x40;
constexpr std::uint8_t END = 0x41;
constexpr std::uint8_t BAD = 0x80;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  t.fill(BAD);
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::uint8_t>(i);
    t['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = SKIP;
  t['='] = END;
  return t;
}

constexpr std::array<std::uint8_t, 256> TABLE = make_table();

constexpr std::uint32_t NOT_ALPHABET = 1u << 24;

constexpr std::array<std::array<std::uint32_t, 256>, 4> make_shifted() {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (int pos = 0; pos < 4; ++pos)
    for (int c = 0; c < 256; ++c)
      t[pos][c] = TABLE[c] < 64 ? static_cast<std::uint32_t>(TABLE[c]) << (18 - 6 * pos) : NOT_ALPHABET;
  return t;
}

constexpr auto SHIFTED = make_shifted();

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view data) {
  std::vector<std::uint8_t> out(data.size() / 4 * 3 + 3);
  std::uint8_t* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const auto* const end = p + data.size();
  std::uint32_t acc = 0;
  int bits = 0;
  while (p < end) {
    // Whole groups of four alphabet characters, the common case, decode without the bit queue:
    // one pre-shifted table per position, whose non-alphabet entries set a bit above the 24.
    // Two groups at a time, stored as one 8-byte word of which 6 bytes count: the buffer's
    // 3 spare bytes and the 8 characters still ahead keep the store inside it.
    while (bits == 0 && end - p >= 8) {
      const std::uint32_t v1 = SHIFTED[0][p[0]] | SHIFTED[1][p[1]] | SHIFTED[2][p[2]] | SHIFTED[3][p[3]];
      const std::uint32_t v2 = SHIFTED[0][p[4]] | SHIFTED[1][p[5]] | SHIFTED[2][p[6]] | SHIFTED[3][p[7]];
      if ((v1 | v2) & NOT_ALPHABET) break;
      const std::uint64_t word = __builtin_bswap64((static_cast<std::uint64_t>(v1) << 24 | v2) << 16);
      std::memcpy(o, &word, sizeof word);
      o += 6;
      p += 8;
    }
    while (bits == 0 && end - p >= 4) {
      const std::uint32_t v = SHIFTED[0][p[0]] | SHIFTED[1][p[1]] | SHIFTED[2][p[2]] | SHIFTED[3][p[3]];
      if (v & NOT_ALPHABET) break;
      o[0] = static_cast<std::uint8_t>(v >> 16);
      o[1] = static_cast<std::uint8_t>(v >> 8);
      o[2] = static_cast<std::uint8_t>(v);
      o += 3;
      p += 4;
    }
    if (p == end) break;
    const std::uint8_t v = TABLE[*p++];
    if (v < 64) {
      acc = (acc << 6 | v) & 0xFFFFFF;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        *o++ = static_cast<std::uint8_t>(acc >> bits);
      }
    } else if (v == SKIP) {
      continue;
    } else if (v == END) {
      break;
    } else {
      return std::unexpected(std::string(BAD_BASE64));
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace shell
