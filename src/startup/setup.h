// The setup hook: the managed state, the main window and its web view's policy.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "framework/app/application.h"
#include "framework/app/window.h"

namespace shell {

// What start-up hands the setup hook.
struct ShellStartup {
  std::string title;
  std::string start_url;
};

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// Which address the main window gets: an external one only when the text begins with "http".
bool is_external_window_address(std::string_view window_address);

// Everything of the main window but its first address, which the hand-off decides.
fw::WindowSpec main_window_base_spec(const ShellStartup& startup, std::string_view boot_lang);
// The main window's first address; fails with "invalid start address: ..." for an http-like
// address that does not parse.
std::expected<fw::WindowAddress, std::string> main_window_address(std::string_view window_address);

// The main window's description; fails with "invalid start address: ..." for an http-like address
// that does not parse.
std::expected<fw::WindowSpec, std::string> main_window_spec(const ShellStartup& startup,
                                                            std::string_view window_address,
                                                            std::string_view boot_lang);

// How setup fails: `Stop` ends the shell with `text` as its diagnostic; `Hook` fails the framework's
// setup hook, which the framework reports in its own words.
struct SetupError {
  enum class Kind { Stop, Hook };
  Kind kind;
  std::string text;
};

// Run once by the framework on the event-loop thread.
std::expected<void, SetupError> setup_shell(fw::Application& app, ShellStartup startup);

}  // namespace shell
