// The sign-in log: one line per event on standard error, never carrying a token or a ticket.
#pragma once

#include <string_view>

namespace signin {

inline constexpr std::string_view LOG_PREFIX = "[velmo-signin] ";

// Writes "[velmo-signin] " + text + a line feed in one write, so that lines of the jobs running at
// once never interleave.
void signin_log(std::string_view text);

}  // namespace signin
