// The program's main routine: the command-line modes, or the main window and its event loop.
#pragma once

#include <string_view>

namespace shell {

inline constexpr int FATAL_EXIT_CODE = 101;

// Ends the process with exit code 101 after `message` on standard error.
[[noreturn]] void fatal_stop(std::string_view message);

// Never returns: a headless mode or the framework ends the process.
[[noreturn]] void shell_main(int argc, char** argv);

}  // namespace shell
