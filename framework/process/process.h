// Child processes started without a shell: arguments are passed exactly as given.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace fw {

enum class Stdio { Inherit, Null };

struct ProcessCommand {
  std::string program;  // a path, or a name looked up on PATH
  std::vector<std::string> args;
  // When set (>= 0), the child runs this open file itself and `program` is only its argv[0]: what
  // runs is the file that was checked, whatever its name points to by then. The caller keeps the
  // descriptor; the child gets a copy of it that stays open, so a script's interpreter can read it.
  int exec_fd = -1;
  Stdio stdout_to = Stdio::Inherit;
  Stdio stderr_to = Stdio::Inherit;

  ProcessCommand& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
};

// The system's display text of a failed start, e.g. "No such file or directory (os error 2)".
struct ProcessError {
  std::string text;
};

// Whether the command can be started as given: an argument travels as a C string, so one that holds
// a NUL would arrive cut. Such a command is refused ("argument 2 holds a NUL character"; arguments
// are counted from 1 after the program). Both starts below check it first; a caller that must do
// something else before a start (and nothing when the start cannot happen) asks here first.
[[nodiscard]] std::expected<void, ProcessError> check_process_command(const ProcessCommand& command);

// Starts the child and returns at once; the child is neither waited for nor kept (it is reaped
// in the background so it leaves no zombie).
[[nodiscard]] std::expected<void, ProcessError> spawn_process(const ProcessCommand& command);

// Starts the child and waits for it; gives its exit status (a signal death gives 128 + signal).
[[nodiscard]] std::expected<int, ProcessError> run_process_wait(const ProcessCommand& command);

// The path of the running executable.
[[nodiscard]] std::expected<std::string, ProcessError> current_exe_path();

}  // namespace fw
