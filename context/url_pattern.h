// Origin patterns of the access table, after the URL Pattern standard's component matching.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "context/wildcard.h"
#include "framework/url/url.h"

namespace ctx {

// Compiled from "scheme://host[:port][/path]"; user name, password, query and fragment
// match anything, as does a missing, empty or "/" path. A missing port is the empty port,
// which only the scheme's default port fits. Hosts take "*" wildcards (dots included).
class UrlPattern {
 public:
  [[nodiscard]] static std::expected<UrlPattern, std::string> compile(std::string_view source);

  [[nodiscard]] bool matches(const fw::Url& url) const;
  // Parses `address` first; an address that does not parse fits nothing.
  [[nodiscard]] bool matches(std::string_view address) const;
  const std::string& source() const { return source_; }

 private:
  UrlPattern(std::string source, std::string scheme, WildcardPattern host)
      : source_(std::move(source)), scheme_(std::move(scheme)), host_(std::move(host)) {}

  std::string source_;
  std::string scheme_;
  WildcardPattern host_;
  std::optional<std::uint16_t> port_;  // none: the empty port
  std::optional<WildcardPattern> path_;  // none: any path
};

}  // namespace ctx
