// Ending this app's browser session: clear its website data, then load an address.
#pragma once

#include <expected>
#include <string>

#include "framework/app/window.h"
#include "framework/url/url.h"

namespace shell {

// Clears all website data (cookies, storage, caches) and loads `url` in `window` once the clear
// has finished, so that the load never carries the old session. An error only when the request
// could not be handed to the window (it or the event loop is gone). Any thread.
std::expected<void, std::string> clear_data_then_load(const fw::Window& window, const fw::Url& url);

}  // namespace shell
