// The built-in panel address, parsed once, and the rule of what stands on its host.
#include "shell/gate/panel_address.h"

#include "velmo/build_settings.h"

namespace shell {

std::optional<fw::Url> parse_panel_address(std::string_view text) {
  auto url = fw::parse_url(text);
  return url ? std::optional<fw::Url>(std::move(*url)) : std::nullopt;
}

const std::optional<fw::Url>& panel_address() {
  static const std::optional<fw::Url> panel = parse_panel_address(velmo::PANEL_URL);
  return panel;
}

bool is_https_on_panel_host(const fw::Url& url, const fw::Url& panel) {
  const auto host = url.host();
  return url.scheme() == "https" && host && host == panel.host();
}

}  // namespace shell
