// Child processes through posix_spawnp: no shell, arguments exactly as given.
#include "framework/process/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "framework/base/fd.h"
#include "framework/base/os_error.h"

extern char** environ;

namespace fw {
namespace {

ProcessError system_error(int code) { return {os_error_text(code)}; }

constexpr std::string_view NUL_IN_PROGRAM = "the program name holds a NUL character";
constexpr std::string_view NUL_IN_ARGUMENT = "argument {} holds a NUL character";

std::vector<char*> argv_of(const ProcessCommand& command) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// posix_spawn can only run a path, so a file given by descriptor is run by fork and fexecve. The
// child does only async-signal-safe calls; a failed exec reports its errno through a pipe that
// the exec itself closes.
std::expected<pid_t, ProcessError> start_from_fd(const ProcessCommand& command) {
  auto argv = argv_of(command);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(system_error(errno));
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(system_error(errno));
  if (pid == 0) {
    auto fail = [&](int err) {
      while (::write(report[1], &err, sizeof err) < 0 && errno == EINTR) {
      }
      ::_exit(127);
    };
    // A copy without close-on-exec: "#!" scripts are read by their interpreter through it.
    const int exec_fd = ::fcntl(command.exec_fd, F_DUPFD, 3);
    if (exec_fd < 0) fail(errno);
    const bool to_null = command.stdout_to == Stdio::Null || command.stderr_to == Stdio::Null;
    if (to_null) {
      const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null_fd < 0) fail(errno);
      if (command.stdout_to == Stdio::Null && ::dup2(null_fd, STDOUT_FILENO) < 0) fail(errno);
      if (command.stderr_to == Stdio::Null && ::dup2(null_fd, STDERR_FILENO) < 0) fail(errno);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::fexecve(exec_fd, argv.data(), environ);
    fail(errno);
  }
  report_write.reset();
  int err = 0;
  ssize_t n;
  while ((n = ::read(report_read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  report_read.reset();
  if (n == static_cast<ssize_t>(sizeof err)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(system_error(err));
  }
  return pid;
}

std::expected<pid_t, ProcessError> start(const ProcessCommand& command) {
  if (auto checked = check_process_command(command); !checked) return std::unexpected(checked.error());
  if (command.exec_fd >= 0) return start_from_fd(command);
  auto argv = argv_of(command);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (command.stdout_to == Stdio::Null) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (command.stderr_to == Stdio::Null) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The child starts with the default signal dispositions and mask, whatever this process set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(system_error(rc));
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::expected<void, ProcessError> check_process_command(const ProcessCommand& command) {
  if (command.program.find('\0') != std::string::npos) return std::unexpected(ProcessError{std::string(NUL_IN_PROGRAM)});
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    if (command.args[i].find('\0') == std::string::npos) continue;
    std::string text(NUL_IN_ARGUMENT);
    text.replace(text.find("{}"), 2, std::to_string(i + 1));
    return std::unexpected(ProcessError{std::move(text)});
  }
  return {};
}

std::expected<void, ProcessError> spawn_process(const ProcessCommand& command) {
  auto pid = start(command);
  if (!pid) return std::unexpected(pid.error());
  // Each detached child gets a reaper of its own, so only its own pid is ever waited for.
  std::thread([p = *pid] { wait_for(p); }).detach();
  return {};
}

std::expected<int, ProcessError> run_process_wait(const ProcessCommand& command) {
  auto pid = start(command);
  if (!pid) return std::unexpected(pid.error());
  return wait_for(*pid);
}

std::expected<std::string, ProcessError> current_exe_path() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) return std::unexpected(system_error(errno));
  if (static_cast<std::size_t>(n) == sizeof buffer) return std::unexpected(system_error(ENAMETOOLONG));
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace fw
