// The own-page rule: whether a call came from the application's own page, the panel in the main window.
#pragma once

#include <optional>
#include <string_view>

#include "framework/app/invoke.h"
#include "framework/app/window.h"
#include "framework/url/url.h"
#include "shell/gate/panel_address.h"

namespace shell {

// The own-page rule: the label is exactly "main" and the document's address is https on the panel
// address's host. No document, or no panel address, is never own.
bool panel_page_rule(std::string_view label, const fw::Url* document, const std::optional<fw::Url>& panel);

// True when `call` came from the main window's document showing the panel. The document that
// sent the call decides, not the address that the window may be loading by now.
bool is_panel_page(const fw::Invoke& call);

// The calling window when the call came from the own page; otherwise the call is answered (with
// the window's error, or with `refusal`) and none is given.
std::optional<fw::Window> own_page_window(fw::Invoke& call, std::string_view refusal);

}  // namespace shell
