// The command-line rules of start-up: which mode the arguments ask for, and the start address.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/url/url.h"

namespace shell {

inline constexpr std::string_view SIGNOUT_FLAG = "--velmo-signout";
inline constexpr std::string_view SIGNIN_STATE_FLAG = "--velmo-signin-state";

enum class StartMode { SigninState, Signout, Window };

// Fails with the diagnostic for the first argument (program name included) that is not UTF-8.
[[nodiscard]] std::expected<void, std::string> check_args_utf8(std::span<const std::string> args);

// `args` holds the program name at position 0, which is compared like every other element.
[[nodiscard]] StartMode start_mode(std::span<const std::string> args);

// args[1] exactly as typed when it parses as https on the host of `panel` (`panel_url` parsed),
// else `panel_url`.
[[nodiscard]] std::string choose_start_url(std::span<const std::string> args, std::string_view panel_url,
                                           const std::optional<fw::Url>& panel);

// The same, with `panel_url` parsed here.
[[nodiscard]] std::string choose_start_url(std::span<const std::string> args, std::string_view panel_url);

}  // namespace shell
