// The program's entry point: everything happens in the shell's start-up, and this is where it
// stops when it cannot go on.
#include <cstdio>
#include <unistd.h>

#include "shell/startup/shell_main.h"

int main(int argc, char** argv) {
  const shell::ShellStop stop = shell::shell_main(argc, argv);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(stop.diagnostic.size()), stop.diagnostic.data());
  std::fflush(nullptr);
  // _exit: a stop may come while the framework's threads and web views run, and no destructor of
  // ours must race them.
  _exit(shell::FATAL_EXIT_CODE);
}
