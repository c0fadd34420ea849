// Child processes: arguments reach the child exactly as given, exit codes and failures come back,
// and a detached child leaves no zombie behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/process/process.h"

namespace {

std::filesystem::path temp_file(const char* name) {
  return std::filesystem::temp_directory_path() / (std::string(name) + "." + std::to_string(getpid()));
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Process, ArgumentsArePassedVerbatimWithoutAShell) {
  auto out = temp_file("kdx-args");
  // printf writes each argument on its own line; a shell would expand $HOME, the glob and the ';'.
  const std::vector<std::string> args = {"$HOME", "*", "a b", "; echo injected", "-n", ""};
  fw::ProcessCommand cmd{"sh", {"-c", "printf '%s\\n' \"$@\" > \"$0\"", out.string()}};
  for (const auto& a : args) cmd.arg(a);
  auto status = fw::run_process_wait(cmd);
  ASSERT_TRUE(status.has_value()) << status.error().text;
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(read_file(out), "$HOME\n*\na b\n; echo injected\n-n\n\n");
  std::filesystem::remove(out);
}

// An argument travels as a C string, so a NUL would silently cut it: the command is refused
// whole, nothing starts, and the error says which part of it is at fault.
TEST(Process, NulInProgramOrArgumentIsRefusedAndStartsNothing) {
  using namespace std::string_literals;
  auto marker = temp_file("kdx-nul");
  const std::string touch = "touch \"$0\"";
  struct Case {
    fw::ProcessCommand command;
    const char* error;
  };
  const Case cases[] = {
      {{"sh", {"-c", touch, marker.string(), "hello\0world"s}}, "argument 4 holds a NUL character"},
      {{"sh", {"-c", touch, marker.string(), "\0"s}}, "argument 4 holds a NUL character"},
      {{"sh", {"-c", touch + "\0"s, marker.string()}}, "argument 2 holds a NUL character"},
      {{"sh\0-c"s, {"-c", touch, marker.string()}}, "the program name holds a NUL character"},
  };
  for (const auto& c : cases) {
    auto spawned = fw::spawn_process(c.command);
    ASSERT_FALSE(spawned.has_value()) << c.error;
    EXPECT_EQ(spawned.error().text, c.error);
    auto waited = fw::run_process_wait(c.command);
    ASSERT_FALSE(waited.has_value()) << c.error;
    EXPECT_EQ(waited.error().text, c.error);
    auto checked = fw::check_process_command(c.command);
    ASSERT_FALSE(checked.has_value()) << c.error;
    EXPECT_EQ(checked.error().text, c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The same command without the NUL does start.
  EXPECT_EQ(fw::run_process_wait({"sh", {"-c", touch, marker.string(), "hello"}}).value(), 0);
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);
}

TEST(Process, ExitStatusAndSignalDeath) {
  EXPECT_EQ(fw::run_process_wait({"sh", {"-c", "exit 7"}}).value(), 7);
  EXPECT_EQ(fw::run_process_wait({"sh", {"-c", "kill -TERM $$"}}).value(), 128 + 15);
}

TEST(Process, MissingProgramGivesTheSystemText) {
  for (const char* program : {"kdx-no-such-program", "/nonexistent/kdx"}) {
    auto r = fw::spawn_process({program, {}});
    ASSERT_FALSE(r.has_value()) << program;
    EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
    EXPECT_FALSE(fw::run_process_wait({program, {}}).has_value());
  }
}

TEST(Process, DetachedChildIsReaped) {
  auto marker = temp_file("kdx-child");
  ASSERT_TRUE(fw::spawn_process({"sh", {"-c", "echo $$ > \"$0\"", marker.string()}}).has_value());
  // Wait for the child to have run, then for its reaper: no zombie entry may remain.
  pid_t child = 0;
  for (int i = 0; i < 500 && child == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string text = read_file(marker);
    if (!text.empty() && text.back() == '\n') child = std::stoi(text);
  }
  ASSERT_NE(child, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !std::filesystem::exists("/proc/" + std::to_string(child));
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "child " << child << " left a zombie";
  std::filesystem::remove(marker);
}

TEST(Process, NullOutputPointsTheChildsStreamsAtTheNullDevice) {
  struct Case {
    fw::Stdio out, err;
    const char* expected;
    bool by_descriptor;
  };
  const Case cases[] = {
      {fw::Stdio::Null, fw::Stdio::Null, "/dev/null\n/dev/null\n", false},
      {fw::Stdio::Null, fw::Stdio::Inherit, "/dev/null\nkept\n", false},
      {fw::Stdio::Null, fw::Stdio::Null, "/dev/null\n/dev/null\n", true},
      {fw::Stdio::Inherit, fw::Stdio::Null, "kept\n/dev/null\n", true},
  };
  const int shell = ::open("/bin/sh", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(shell, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.by_descriptor);
    auto out = temp_file("kdx-null");
    fw::ProcessCommand cmd{"sh", {"-c",
        // Copies first: the shell may point its own 1 and 2 elsewhere while a redirected command runs.
        "exec 3>&1 4>&2; for fd in 3 4; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] && echo /dev/null || echo kept; done > \"$0\"",
        out.string()}};
    cmd.stdout_to = c.out;
    cmd.stderr_to = c.err;
    if (c.by_descriptor) cmd.exec_fd = shell;
    EXPECT_EQ(fw::run_process_wait(cmd).value(), 0);
    EXPECT_EQ(read_file(out), c.expected);
    std::filesystem::remove(out);
  }
  ::close(shell);
}

TEST(Process, OpenFileRunsItselfWhateverItsNameHoldsLater) {
  const auto dir = temp_file("kdx-exec-fd");
  std::filesystem::create_directory(dir);
  const auto program = dir / "installer", out = dir / "out";
  const auto put = [](const std::filesystem::path& p, const std::string& text, mode_t mode) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    ::chmod(p.c_str(), mode);
  };
  const auto copy_of_shell = [](const std::filesystem::path& p) { std::filesystem::copy_file("/bin/sh", p); };
  struct Case {
    const char* kind;
    std::function<void()> make;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"script", [&] { put(program, "#!/bin/sh\necho \"real:$*\" > '" + out.string() + "'\n", 0555); }, {"a b"}},
      {"executable", [&] { copy_of_shell(program); }, {"-c", "echo 'real:a b' > '" + out.string() + "'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    c.make();
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The name now leads to another program; the descriptor still holds the checked one.
    const auto forged = dir / "forged";
    put(forged, "#!/bin/sh\necho forged > '" + out.string() + "'\n", 0755);
    std::filesystem::rename(forged, program);
    fw::ProcessCommand cmd{program.string(), c.args};
    cmd.exec_fd = fd;
    EXPECT_EQ(fw::run_process_wait(cmd).value(), 0);
    EXPECT_EQ(read_file(out), "real:a b\n");
    ::close(fd);
    std::filesystem::remove(program);
  }
  // A file without any execute bit may not be run, not even by root: the system's text comes back.
  put(program, "#!/bin/sh\nexit 0\n", 0444);
  const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fw::ProcessCommand cmd{program.string(), {}};
  cmd.exec_fd = fd;
  auto spawned = fw::spawn_process(cmd);
  ASSERT_FALSE(spawned.has_value());
  EXPECT_EQ(spawned.error().text, "Permission denied (os error 13)");
  EXPECT_FALSE(fw::run_process_wait(cmd).has_value());
  ::close(fd);
  std::filesystem::remove_all(dir);
}

TEST(Process, CurrentExePathIsThisTest) {
  auto path = fw::current_exe_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(std::filesystem::path(*path).filename(), "unit_process");
  EXPECT_TRUE(std::filesystem::equivalent(*path, "/proc/self/exe"));
}

}  // namespace
