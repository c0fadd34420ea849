// The sign-out watch: when a sibling app (or a headless sign-out) signs out everywhere, this app
// clears its browser session and reloads its start address, which shows the sign-in wall.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "framework/app/window.h"

namespace shell {

inline constexpr auto SIGNOUT_WATCH_PERIOD = std::chrono::milliseconds(1500);

// One check of the sign-out marker; true while the watch should go on (the main window exists
// and, after a new marker, the reload could be requested).
bool check_shared_signout(const fw::Window& main_window, std::string_view start_url);

// The watcher thread's body: a check every 1.5 s, the first 1.5 s after it starts.
void signout_watch_thread(fw::Window main_window, std::string start_url);

// The main window's event listener: checks when the window gains focus.
void on_focus_signout_check(const fw::Window& main_window, std::string_view start_url, fw::WindowEvent event);

// Attaches the focus listener and starts the detached watcher thread, each with its own handle of
// the main window and copy of the start address. Fails with the diagnostic when the thread cannot
// start.
[[nodiscard]] std::expected<void, std::string> start_signout_watch(const fw::Window& main_window,
                                                                   const std::string& start_url);

}  // namespace shell
