// The host parser of URLs: domains (through IDNA), IPv4, IPv6 and opaque hosts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "framework/url/url.h"

namespace fw::url_detail {

// Special schemes' hosts are domains or addresses; the others' are opaque.
enum class HostKind { Special, Opaque };

// Parses `input` (still percent-encoded) into its serialised host: an ASCII domain, a dotted
// IPv4 address, "[...]" for IPv6, or an opaque host (non-special schemes).
[[nodiscard]] std::expected<std::string, UrlError> parse_host(std::string_view input, HostKind kind);

}  // namespace fw::url_detail
