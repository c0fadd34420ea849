// The command-line rules of start-up: which mode the arguments ask for, and the start address.
#include "shell/startup/args.h"

#include <algorithm>

#include "framework/base/utf8.h"
#include "framework/url/url.h"
#include "shell/gate/panel_address.h"

namespace shell {

std::expected<void, std::string> check_args_utf8(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!fw::is_valid_utf8(args[i])) {
      return std::unexpected("command-line argument " + std::to_string(i) + " is not valid UTF-8 text");
    }
  }
  return {};
}

StartMode start_mode(std::span<const std::string> args) {
  auto given = [&](std::string_view flag) { return std::ranges::find(args, flag) != args.end(); };
  // The state flag wins over the sign-out flag wherever either stands.
  if (given(SIGNIN_STATE_FLAG)) return StartMode::SigninState;
  if (given(SIGNOUT_FLAG)) return StartMode::Signout;
  return StartMode::Window;
}

std::string choose_start_url(std::span<const std::string> args, std::string_view panel_url,
                             const std::optional<fw::Url>& panel) {
  if (args.size() < 2 || !panel) return std::string(panel_url);
  const std::string& candidate = args[1];
  auto url = fw::parse_url(candidate);
  if (!url || !is_https_on_panel_host(*url, *panel)) return std::string(panel_url);
  return candidate;
}

std::string choose_start_url(std::span<const std::string> args, std::string_view panel_url) {
  return choose_start_url(args, panel_url, parse_panel_address(panel_url));
}

}  // namespace shell
