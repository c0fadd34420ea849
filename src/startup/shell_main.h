// The program's main routine: the command-line modes, or the main window and its event loop.
#pragma once

#include <string>

namespace shell {

inline constexpr int FATAL_EXIT_CODE = 101;

// Why the shell cannot go on: the diagnostic written to standard error before the process ends
// with the fatal exit code.
struct ShellStop {
  std::string diagnostic;
};

// Returns only when the shell cannot go on; otherwise a headless mode or the framework ends the
// process. The program's entry point turns the stop into the diagnostic and exit code 101.
[[nodiscard]] ShellStop shell_main(int argc, char** argv);

}  // namespace shell
