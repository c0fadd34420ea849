// The percent-encode sets of URLs and the percent-encoding and -decoding of bytes.
#include "framework/url/percent.h"

namespace fw::url_detail {
namespace {

// Returns -1 for a non-hex character, which percent_decode has to tell apart from the valid digit
// value 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet set) {
  // Controls, DEL and non-ASCII bytes are settled here for every set, so the cases below list
  // printable characters only. '%' is in none of them, so an escape already present, such as
  // "%2F", passes through unchanged.
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::Query:
      // '`' is absent although Fragment has it: Query does not build on Fragment, which is why
      // Path names '`' itself.
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::SpecialQuery:
      return in_encode_set(b, EncodeSet::Query) || b == '\'';
    case EncodeSet::Path:
      return in_encode_set(b, EncodeSet::Query) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    case EncodeSet::Userinfo:
      return in_encode_set(b, EncodeSet::Path) || b == '/' || b == ':' || b == ';' || b == '=' ||
             b == '@' || (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  if (!in_encode_set(b, set)) {
    out.push_back(static_cast<char>(b));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  // For 0xE9 the high nibble picks 'E' and the low one '9', giving "%E9".
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    int hi = -1;
    int lo = -1;
    // Both digits must exist: a trailing "%4" leaves hi and lo at -1, and the '%' is copied
    // literally.
    if (input[i] == '%' && i + 2 < input.size()) {
      hi = hex_value(input[i + 1]);
      lo = hex_value(input[i + 2]);
    }
    if (hi >= 0 && lo >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits, so output is not decoded twice: "%2541" gives "%41".
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace fw::url_detail
