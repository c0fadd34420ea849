// The program's entry point: everything happens in the shell's start-up.
#include "shell/startup/shell_main.h"

int main(int argc, char** argv) { shell::shell_main(argc, argv); }
