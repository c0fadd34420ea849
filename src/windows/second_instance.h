// The second instance of the program: the page asks for another copy of the shell on an address
// of the panel's host.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app/invoke.h"
#include "framework/url/url.h"

namespace shell {

// The address for a second instance: the parsed `url` serialised when it is https on the host of
// `panel`; else the command's error text.
std::expected<std::string, std::string> second_instance_address(std::string_view url,
                                                                const std::optional<fw::Url>& panel);

// The same, with the panel address given as text.
std::expected<std::string, std::string> second_instance_address(std::string_view url,
                                                                std::string_view panel_url);

void velmo_open_app_window(fw::Invoke& call);

}  // namespace shell
