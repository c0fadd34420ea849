// The built-in panel address, and the one rule of what stands on its host.
#pragma once

#include <optional>
#include <string_view>

#include "framework/url/url.h"

namespace shell {

// `text` parsed as the panel address; none when it does not parse (a build may leave it empty).
[[nodiscard]] std::optional<fw::Url> parse_panel_address(std::string_view text);

// `PANEL_URL` parsed, once for the process.
[[nodiscard]] const std::optional<fw::Url>& panel_address();

// True when `url` is https on the host of `panel`: the port and everything after the host are
// free, and hosts compare in their parsed (ASCII) form.
[[nodiscard]] bool is_https_on_panel_host(const fw::Url& url, const fw::Url& panel);

}  // namespace shell
