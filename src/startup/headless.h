// The two command-line modes that look at, or end, the shared sign-in without opening a window.
#pragma once

namespace shell {

// Prints "shared sign-in: signed in" or "... signed out" and ends the process with 0.
[[noreturn]] void signin_state_mode();

// Signs out everywhere; ends the process with 0, or 2 when the sign-out failed.
[[noreturn]] void signout_mode();

}  // namespace shell
