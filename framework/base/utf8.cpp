// UTF-8 decoding, repair and encoding, and White_Space trimming.
#include "framework/base/utf8.h"

namespace fw {
namespace {

// Decodes, checks, repairs, encodes and trims UTF-8 text. The reading functions step through a
// view by sequence lengths from the header's lead-byte rules, so they agree on what is valid.
// Trimming goes through decode_utf8 at both ends, while repair also needs the length of a broken
// part.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

}  // namespace

std::optional<Utf8Char> decode_utf8(std::string_view s) {
  const std::size_t length = utf8_sequence_length(s);
  if (length == 0) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  // Indexed by length, it strips the lead byte's length bits. For E2 82 AC, E2 & 0F gives 2, then
  // the loop makes 0x82 and 0x20AC.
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
    const utf8_detail::Lead lead = utf8_detail::lead_of(static_cast<unsigned char>(in[0]));
    const std::size_t good = utf8_detail::well_formed_prefix(in, lead);
    if (lead.length != 0 && good == lead.length) {
      out.append(in.substr(0, good));
    } else {
      out.append(REPLACEMENT_CHARACTER);
    }
    // A byte that can begin nothing is skipped alone, so the loop always advances; a broken
    // sequence goes as one part. E2 82 41 gives one U+FFFD and keeps the 41.
    in.remove_prefix(good == 0 ? 1 : good);
  }
  return out;
}

// `cp` is not checked: a surrogate such as U+D800 would come out as ED A0 80, which is_valid_utf8
// rejects.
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
      // The sequence must reach the end of the text. For a final E3 80 80 (U+3000), lengths 1 and
      // 2 start on a continuation byte and decode to nothing; length 3 matches.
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
