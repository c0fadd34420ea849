// WHATWG URL Standard: the basic URL parser, its serializer, components and origin.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Why a parse failed; `what` is a short lower-case reason ("invalid host", "missing scheme", ...).
struct UrlError {
  std::string text;
};

// The port a special scheme implies (80, 443, 21), none for the others.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

class Url {
 public:
  // Components as the standard's serializer writes them.
  const std::string& scheme() const { return scheme_; }  // lower-case, without ":"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The host as serialised: ASCII domain, dotted IPv4, "[...]" IPv6, an opaque host, or ""
  // for the empty host; none when the URL has no host at all.
  std::optional<std::string> host() const { return host_; }
  // Never the scheme's default port: that one is dropped while parsing.
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialised path: "/a/b" for hierarchical paths, the opaque text otherwise.
  std::string path() const;
  bool has_opaque_path() const { return opaque_path_; }
  // Without the leading "?" / "#"; none when absent (an empty one is "").
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const;

  enum class Fragment { Keep, Exclude };
  // The href: the whole URL serialised, with its fragment or without.
  std::string serialize(Fragment fragment = Fragment::Keep) const;
  // The origin serialised ("https://host:port"), or "null" for an opaque origin.
  std::string origin() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_segments_;
  std::string opaque_path_text_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The basic URL parser; `base` is used for relative input.
[[nodiscard]] std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base = nullptr);

// The host as text, or none when the URL has none.
[[nodiscard]] inline std::optional<std::string> url_host(const Url& url) { return url.host(); }

}  // namespace fw
