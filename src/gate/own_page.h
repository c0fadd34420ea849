// The gate and readiness commands, the own-page check, and the second instance of the program.
#pragma once

#include <optional>
#include <string_view>

#include "framework/app/invoke.h"
#include "framework/app/window.h"
#include "framework/url/url.h"

namespace shell {

// The own-page rule: the label is exactly "main" and the document's address is https on the panel
// address's host (both without a host count as equal). No document, or no panel address, is never own.
bool panel_page_rule(std::string_view label, const fw::Url* document, const std::optional<fw::Url>& panel);

// `PANEL_URL` parsed, once for the process.
const std::optional<fw::Url>& panel_address();

// True when `call` came from the main window's document showing the panel. The document that
// sent the call decides, not the address that the window may be loading by now.
bool is_panel_page(const fw::Invoke& call);

// The address for a second instance: the parsed `url` serialised when it is https on the panel
// address's host; else the command's error text.
std::expected<std::string, std::string> second_instance_address(std::string_view url,
                                                                std::string_view panel_url);

void velmo_gate_open(fw::Invoke& call);  // also `velmo_gate_show`
void velmo_app_ready(fw::Invoke& call);
void velmo_open_app_window(fw::Invoke& call);

}  // namespace shell
