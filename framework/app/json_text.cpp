// A JSON text reader for page messages: the same values as nlohmann's parser, but long strings
// (a base64 chunk of an installer is megabytes) are checked and copied in runs instead of byte by byte.
#include "framework/app/json_text.h"

#include "framework/base/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

#include <emmintrin.h>

namespace fw {
namespace {

constexpr int MAX_DEPTH = 512;

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<nlohmann::json> document() {
    auto v = value(0);
    skip_ws();
    if (!v || p_ != end_) return std::nullopt;
    return v;
  }

 private:
  const char* p_;
  const char* end_;

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  std::optional<nlohmann::json> value(int depth) {
    if (depth > MAX_DEPTH) return std::nullopt;
    skip_ws();
    if (p_ == end_) return std::nullopt;
    switch (*p_) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': {
        std::string s;
        if (!string(s)) return std::nullopt;
        return nlohmann::json(std::move(s));
      }
      case 't': if (literal("true")) return nlohmann::json(true); return std::nullopt;
      case 'f': if (literal("false")) return nlohmann::json(false); return std::nullopt;
      case 'n': if (literal("null")) return nlohmann::json(nullptr); return std::nullopt;
      default: return number();
    }
  }

  std::optional<nlohmann::json> object(int depth) {
    ++p_;
    nlohmann::json obj = nlohmann::json::object();
    skip_ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return obj;
    }
    for (;;) {
      skip_ws();
      std::string key;
      if (p_ == end_ || *p_ != '"' || !string(key)) return std::nullopt;
      skip_ws();
      if (p_ == end_ || *p_ != ':') return std::nullopt;
      ++p_;
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      // A repeated name keeps its last value, as nlohmann's parser does.
      obj[std::move(key)] = std::move(*v);
      skip_ws();
      if (p_ == end_) return std::nullopt;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return std::nullopt;
      ++p_;
      return obj;
    }
  }

  std::optional<nlohmann::json> array(int depth) {
    ++p_;
    nlohmann::json arr = nlohmann::json::array();
    skip_ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return arr;
    }
    for (;;) {
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      arr.push_back(std::move(*v));
      skip_ws();
      if (p_ == end_) return std::nullopt;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return std::nullopt;
      ++p_;
      return arr;
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(p_[i]);
      if (h < 0) return false;
      out = out << 4 | static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  // How many bytes from `p` up to `end` are plain printable ASCII, stopping at a quote, a
  // backslash, a control byte or a non-ASCII byte. Sixteen at a time: signed, a byte below 0x20
  // is a control byte or one above 0x7F, so one comparison finds both.
  static std::size_t plain_run(const char* p, const char* end) {
    const char* q = p;
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                        _mm_cmplt_epi8(v, space));
      if (const int mask = _mm_movemask_epi8(stop)) return static_cast<std::size_t>(q - p) + static_cast<unsigned>(__builtin_ctz(mask));
      q += 16;
    }
    while (q < end) {
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++q;
    }
    return static_cast<std::size_t>(q - p);
  }

  bool string(std::string& out) {
    ++p_;  // the opening quote
    for (;;) {
      // The run of plain bytes, checked and copied in blocks that stay in the cache between the
      // two: a base64 chunk of an installer is megabytes, read once from memory.
      for (bool first = true;; first = false) {
        const char* block_end = end_ - p_ > 4096 ? p_ + 4096 : end_;
        const std::size_t n = plain_run(p_, block_end);
        out.append(p_, n);
        p_ += n;
        if (p_ != block_end) break;
        if (p_ == end_) return false;
        // A long run: room for the rest of the text at once, rather than growing block by block.
        if (first) out.reserve(out.size() + static_cast<std::size_t>(end_ - p_));
      }
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const auto len = utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        if (len == 0) return false;
        out.append(p_, len);
        p_ += len;
        continue;
      }
      // An escape.
      if (++p_ == end_) return false;
      const char e = *p_++;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t lo;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          append_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  std::optional<nlohmann::json> number() {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return std::nullopt;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return std::nullopt;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return std::nullopt;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (integer) {
      // Integers that do not fit 64 bits become floating point, as in nlohmann's parser.
      if (*start == '-') {
        std::int64_t v;
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) return nlohmann::json(v);
      } else {
        std::uint64_t v;
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) return nlohmann::json(v);
      }
    }
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    if (r.ptr != p_) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
      // Too small rounds towards zero; too large is refused, as nlohmann's parser does.
      d = std::strtod(std::string(start, p_).c_str(), nullptr);
      if (!std::isfinite(d)) return std::nullopt;
    } else if (r.ec != std::errc()) {
      return std::nullopt;
    }
    return nlohmann::json(d);
  }
};

}  // namespace

std::optional<nlohmann::json> parse_json_text(std::string_view text) { return Reader(text).document(); }

}  // namespace fw
