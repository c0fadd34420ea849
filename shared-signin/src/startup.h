// The shared sign-in switch and the start-up hand-off: refresh the shared session, store the
// rotated token for the sibling apps and hand the session to the page through a ticket address.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/http/http_client.h"
#include "shared_signin/sso.h"

namespace signin {

inline constexpr const char* SWITCH_VARIABLE = "VELMO_SHARED_SIGNIN";

// The switch from the variable's raw bytes (none: absent). Off only when the value, trimmed of
// Unicode white space, is exactly "0"; a value that is not UTF-8 leaves it on.
[[nodiscard]] bool shared_signin_switch(std::optional<std::string_view> value);
// Reads the environment on every call.
[[nodiscard]] bool shared_signin_enabled();

// Why the hand-off did not happen.
enum class StartupSigninStatus { NoRecord = 0, Refused = 1, Offline = 2, Busy = 3, NoVault = 4 };
[[nodiscard]] std::string_view startup_status_word(StartupSigninStatus status);

struct RefreshReply {
  std::string token;          // the access token
  std::string refresh_token;  // the rotated refresh token, as received
};

[[nodiscard]] std::expected<RefreshReply, SsoError> refresh_session(const fw::HttpClient& client,
                                                                    std::string_view refresh_token);

// The address the main window loads first, or none (the page then signs in on its own). Runs
// once per process; gives `last_seen_signout` its first value when the switch is on. Logs one line.
// Fails only when no HTTPS client can be built, which stops the shell.
[[nodiscard]] std::expected<std::optional<std::string>, HttpsClientUnavailable> startup_handoff(std::string_view start_url);

}  // namespace signin
