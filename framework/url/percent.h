// The percent-encode sets of URLs and the percent-encoding and -decoding of bytes.
#pragma once

#include <string>
#include <string_view>

namespace fw::url_detail {

// Each set includes the ones above it, as URLs nest them.
enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
};

[[nodiscard]] bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte` to `out`, as "%XX" when it is in `set`. Every byte of a multi-byte UTF-8
// sequence is at least 0x80 and so in every set: encoding byte by byte encodes the code point.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);

[[nodiscard]] std::string percent_encode(std::string_view input, EncodeSet set);

// "%XX" with two hex digits becomes the byte; any other "%" stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view input);

}  // namespace fw::url_detail
