// The lenient base64 decoder through which the page hands over binary data in text.
#include "shell/update/base64.h"

#include <array>
#include <cstring>

#include <immintrin.h>

namespace shell {
namespace {

constexpr std::string_view SHORT_BUFFER = "base64 buffer too small";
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

// A block kernel decodes whole blocks of alphabet characters from `p` while at least `ahead`
// characters remain, and stops before the first block holding anything else, which the scalar
// loop then takes. It stores a whole vector per block, more than the block's bytes: `ahead` keeps
// every store inside the output buffer, whose size is (characters ÷ 4) × 3 + 3.
struct Cursor {
  const unsigned char* p;
  std::uint8_t* o;
};

// Per character, the 6-bit value is the character plus a shift chosen by its high nibble ("/" is
// the one exception inside its nibble); whether it belongs to the alphabet at all is one bit of a
// table indexed by its low nibble, the bit chosen by its high nibble.
alignas(16) constexpr std::int8_t SHIFT_LUT[16] = {0, 0, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0};
alignas(16) constexpr std::uint8_t MASK_LUT[16] = {0xA8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8,
                                                   0xF8, 0xF8, 0xF0, 0x54, 0x50, 0x50, 0x50, 0x54};
alignas(16) constexpr std::uint8_t BIT_LUT[16] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};

__attribute__((target("ssse3,sse4.1"))) inline __m128i load16(const void* table) {
  return _mm_load_si128(static_cast<const __m128i*>(table));
}

__attribute__((target("avx2"))) Cursor blocks_avx2(Cursor c, const unsigned char* end) {
  const __m256i shift_lut = _mm256_broadcastsi128_si256(load16(SHIFT_LUT));
  const __m256i mask_lut = _mm256_broadcastsi128_si256(load16(MASK_LUT));
  const __m256i bit_lut = _mm256_broadcastsi128_si256(load16(BIT_LUT));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i slash_shift = _mm256_set1_epi8(16);
  const __m256i pack_bytes = _mm256_set1_epi32(0x01400140);
  const __m256i pack_words = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  while (end - c.p >= 48) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.p));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i lo = _mm256_and_si256(in, nibble);
    const __m256i member = _mm256_and_si256(_mm256_shuffle_epi8(mask_lut, lo), _mm256_shuffle_epi8(bit_lut, hi));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(member, _mm256_setzero_si256())) != 0) break;
    const __m256i shift = _mm256_blendv_epi8(_mm256_shuffle_epi8(shift_lut, hi), slash_shift, _mm256_cmpeq_epi8(in, slash));
    const __m256i values = _mm256_add_epi8(in, shift);
    const __m256i words = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pack_bytes), pack_words);
    const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, order), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.o), out);
    c.p += 32;
    c.o += 24;
  }
  return c;
}

__attribute__((target("ssse3,sse4.1"))) Cursor blocks_ssse3(Cursor c, const unsigned char* end) {
  const __m128i shift_lut = load16(SHIFT_LUT);
  const __m128i mask_lut = load16(MASK_LUT);
  const __m128i bit_lut = load16(BIT_LUT);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i slash_shift = _mm_set1_epi8(16);
  const __m128i pack_bytes = _mm_set1_epi32(0x01400140);
  const __m128i pack_words = _mm_set1_epi32(0x00011000);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  while (end - c.p >= 24) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.p));
    const __m128i hi = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
    const __m128i lo = _mm_and_si128(in, nibble);
    const __m128i member = _mm_and_si128(_mm_shuffle_epi8(mask_lut, lo), _mm_shuffle_epi8(bit_lut, hi));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(member, _mm_setzero_si128())) != 0) break;
    const __m128i shift = _mm_blendv_epi8(_mm_shuffle_epi8(shift_lut, hi), slash_shift, _mm_cmpeq_epi8(in, slash));
    const __m128i values = _mm_add_epi8(in, shift);
    const __m128i words = _mm_madd_epi16(_mm_maddubs_epi16(values, pack_bytes), pack_words);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c.o), _mm_shuffle_epi8(words, order));
    c.p += 16;
    c.o += 12;
  }
  return c;
}

Cursor blocks_none(Cursor c, const unsigned char*) { return c; }

using Blocks = Cursor (*)(Cursor, const unsigned char*);

Blocks blocks_of(Base64Kernel kernel) {
  switch (kernel) {
    case Base64Kernel::Avx2: return blocks_avx2;
    case Base64Kernel::Ssse3: return blocks_ssse3;
    case Base64Kernel::Scalar: break;
  }
  return blocks_none;
}

struct Kernels {
  std::array<Base64Kernel, 3> list{};
  std::size_t count = 0;
};

Kernels find_kernels() {
  Kernels k;
  k.list[k.count++] = Base64Kernel::Scalar;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1")) k.list[k.count++] = Base64Kernel::Ssse3;
  if (__builtin_cpu_supports("avx2")) k.list[k.count++] = Base64Kernel::Avx2;
  return k;
}

const Kernels& kernels() {
  static const Kernels k = find_kernels();
  return k;
}

std::expected<std::size_t, std::string> decode_with(std::string_view data, std::span<std::uint8_t> out, Blocks blocks) {
  if (out.size() < base64_room(data.size())) return std::unexpected(std::string(SHORT_BUFFER));
  std::uint8_t* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const auto* const end = p + data.size();
  std::uint32_t acc = 0;
  int bits = 0;
  while (p < end) {
    if (bits == 0) {
      const Cursor c = blocks({p, o}, end);
      p = c.p;
      o = c.o;
    }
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
  return static_cast<std::size_t>(o - out.data());
}

Blocks best_blocks() {
  static const Blocks best = blocks_of(base64_kernels().back());
  return best;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_to_vector(std::string_view data, Blocks blocks) {
  std::vector<std::uint8_t> out(base64_room(data.size()));
  auto n = decode_with(data, out, blocks);
  if (!n) return std::unexpected(n.error());
  out.resize(*n);
  return out;
}

}  // namespace

std::span<const Base64Kernel> base64_kernels() {
  const Kernels& k = kernels();
  return {k.list.data(), k.count};
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view data, Base64Kernel kernel) {
  return decode_to_vector(data, blocks_of(kernel));
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view data) {
  return decode_to_vector(data, best_blocks());
}

std::expected<std::size_t, std::string> decode_base64_into(std::string_view data, std::span<std::uint8_t> out,
                                                           Base64Kernel kernel) {
  return decode_with(data, out, blocks_of(kernel));
}

std::expected<std::size_t, std::string> decode_base64_into(std::string_view data, std::span<std::uint8_t> out) {
  return decode_with(data, out, best_blocks());
}

}  // namespace shell
