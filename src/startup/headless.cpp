// The headless sign-in modes: one line each, then the process ends with the mode's exit code.
#include "shell/startup/headless.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "framework/app/text.h"
#include "framework/base/fd.h"
#include "shared_signin/signout.h"
#include "shared_signin/store.h"

namespace shell {
namespace {

constexpr const char* STATE_LINE = "shared sign-in: {}\n";
constexpr const char* SIGNED_OUT_LINE = "shared sign-in: signed out ({})\n";
constexpr const char* FAILED_LINE = "shared sign-in: sign-out failed ({})\n";
constexpr int EXIT_SIGNOUT_FAILED = 2;
constexpr int EXIT_WRITE_FAILED = 101;

// Writes the mode's one line and ends the process; a line that cannot be written ends it with
// 101 instead. A broken pipe is reported as a failed write, not a signal death.
[[noreturn]] void finish(int fd, const std::string& line, int code) {
  std::signal(SIGPIPE, SIG_IGN);
  if (!fw::write_all(fd, line)) std::_Exit(EXIT_WRITE_FAILED);
  // _Exit: the secret-store client's bus thread has nothing left to do and need not be torn down.
  std::_Exit(code);
}

}  // namespace

std::string signin_state_mode() {
  auto store = signin::make_signin_store();
  if (!store) return std::move(store.error().text);
  auto record = signin::read_shared_record(store->vault);
  bool signed_in = record && record->has_value();
  finish(STDOUT_FILENO, fw::fill(STATE_LINE, {signed_in ? "signed in" : "signed out"}), EXIT_SUCCESS);
}

std::string signout_mode() {
  auto store = signin::make_signin_store();
  if (!store) return std::move(store.error().text);
  auto result = signin::shared_signout(*store);
  if (!result)
    finish(STDERR_FILENO, fw::fill(FAILED_LINE, {signin::signin_error_word(result.error())}), EXIT_SIGNOUT_FAILED);
  finish(STDOUT_FILENO, fw::fill(SIGNED_OUT_LINE, {*result ? "record removed" : "no record"}), EXIT_SUCCESS);
}

}  // namespace shell
