// The two command-line modes that look at, or end, the shared sign-in without opening a window.
#pragma once

#include <string>

namespace shell {

// Each ends the process itself, or returns the diagnostic of why it cannot run at all (no HTTPS
// client can be built), with which the shell stops.

// Prints "shared sign-in: signed in" or "... signed out" and ends the process with 0.
[[nodiscard]] std::string signin_state_mode();

// Signs out everywhere; ends the process with 0, or 2 when the sign-out failed.
[[nodiscard]] std::string signout_mode();

}  // namespace shell
