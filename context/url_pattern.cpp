// Compiling and matching the access table's origin patterns.
#include "context/url_pattern.h"

#include <charconv>

#include "framework/base/ascii.h"

namespace ctx {
namespace {

// Characters that mean something in the URL Pattern syntax beyond "*"; no pattern of ours uses
// them, so a pattern holding one is refused rather than read as a literal it is not.
constexpr std::string_view UNSUPPORTED_SYNTAX = ":(){}?+\\";

bool is_scheme(std::string_view s) {
  if (s.empty() || !fw::is_ascii_alpha(s[0])) return false;
  for (char c : s) {
    if (!fw::is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view source) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(std::string(why) + ": " + std::string(source));
  };
  std::size_t sep = source.find("://");
  if (sep == std::string_view::npos) return fail("origin pattern without scheme");
  std::string scheme = fw::ascii_lowercase(source.substr(0, sep));
  if (!is_scheme(scheme)) return fail("bad scheme in origin pattern");

  std::string_view rest = source.substr(sep + 3);
  std::size_t path_at = rest.find('/');
  std::string_view authority = rest.substr(0, path_at);
  std::string_view path = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
  if (authority.find('@') != std::string_view::npos) return fail("credentials in origin pattern");

  std::string_view host = authority;
  std::optional<std::uint16_t> port;
  if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view digits = authority.substr(colon + 1);
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return fail("bad port in origin pattern");
    }
    // The default port is the empty port, as a parsed address drops it too.
    if (value != fw::default_port(scheme)) port = value;
  }
  if (host.empty()) return fail("origin pattern without host");
  for (char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80 || UNSUPPORTED_SYNTAX.find(c) != std::string_view::npos ||
        c == '/' || c == '#' || c == ' ') {
      return fail("unsupported host in origin pattern");
    }
  }
  for (char c : path) {
    if (UNSUPPORTED_SYNTAX.find(c) != std::string_view::npos || c == '#') return fail("unsupported path in origin pattern");
  }

  auto host_pattern = WildcardPattern::compile(fw::ascii_lowercase(host));
  if (!host_pattern) return fail(host_pattern.error());
  UrlPattern p(std::string(source), std::move(scheme), std::move(*host_pattern));
  p.port_ = port;
  if (!path.empty() && path != "/") {
    auto path_pattern = WildcardPattern::compile(path);
    if (!path_pattern) return fail(path_pattern.error());
    p.path_ = std::move(*path_pattern);
  }
  return p;
}

bool UrlPattern::matches(const fw::Url& url) const {
  if (url.scheme() != scheme_) return false;
  const std::optional<std::string> host = url.host();
  if (!host || !host_.matches(*host)) return false;
  if (url.port() != port_) return false;
  return !path_ || path_->matches(url.path());
}

bool UrlPattern::matches(std::string_view address) const {
  auto url = fw::parse_url(address);
  return url && matches(*url);
}

}  // namespace ctx
