// UTF-8 decoding, repair and encoding, and White_Space trimming.
#include "framework/base/utf8.h"

namespace fw {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

struct Lead {
  std::size_t length;     // 0: not a lead byte of any valid sequence
  unsigned char lo, hi;   // the range of the second byte
};

Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b >= 0xE0 && b <= 0xEF) return {3, static_cast<unsigned char>(b == 0xE0 ? 0xA0 : 0x80),  // overlong
                                      static_cast<unsigned char>(b == 0xED ? 0x9F : 0xBF)};   // surrogates
  if (b >= 0xF0 && b <= 0xF4) return {4, static_cast<unsigned char>(b == 0xF0 ? 0x90 : 0x80),  // overlong
                                      static_cast<unsigned char>(b == 0xF4 ? 0x8F : 0xBF)};   // above U+10FFFF
  return {0, 0, 0};
}

// How many bytes at the start of `s` belong to the sequence its first byte begins: the whole
// length when valid, else the maximal part that could still have begun a valid one (at least 1).
std::size_t well_formed_prefix(std::string_view s, const Lead& lead) {
  if (lead.length == 0) return 0;
  std::size_t good = 1;
  for (; good < lead.length && good < s.size(); ++good) {
    const auto c = static_cast<unsigned char>(s[good]);
    if (good == 1 ? (c < lead.lo || c > lead.hi) : (c < 0x80 || c > 0xBF)) break;
  }
  return good;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  const Lead lead = lead_of(static_cast<unsigned char>(s[0]));
  return lead.length != 0 && well_formed_prefix(s, lead) == lead.length ? lead.length : 0;
}

std::optional<Utf8Char> decode_utf8(std::string_view s) {
  const std::size_t length = utf8_sequence_length(s);
  if (length == 0) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  static constexpr unsigned char LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = b0 & LEAD_MASK[length];
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return Utf8Char{code, length};
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    const Lead lead = lead_of(static_cast<unsigned char>(in[0]));
    const std::size_t good = well_formed_prefix(in, lead);
    if (lead.length != 0 && good == lead.length) {
      out.append(in.substr(0, good));
    } else {
      out.append(REPLACEMENT_CHARACTER);
    }
    in.remove_prefix(good == 0 ? 1 : good);
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  while (true) {
    const auto d = decode_utf8(text);
    if (!d || !is_white_space(d->code)) break;
    text.remove_prefix(d->length);
  }
  // A White_Space character at the end is the one valid sequence that ends there.
  while (true) {
    std::size_t found = 0;
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
      const auto d = decode_utf8(text.substr(text.size() - length));
      if (d && d->length == length) {
        if (is_white_space(d->code)) found = length;
        break;
      }
    }
    if (found == 0) break;
    text.remove_suffix(found);
  }
  return text;
}

}  // namespace fw
