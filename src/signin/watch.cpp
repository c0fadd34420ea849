// The sign-out watch: a thread checking the marker every 1.5 s, and a check on each focus gain.
#include "shell/signin/watch.h"

#include <cstring>
#include <system_error>
#include <thread>

#include "framework/app/text.h"
#include "shared_signin/last_seen.h"
#include "shared_signin/marker.h"
#include "shared_signin/signin_dir.h"
#include "shared_signin/signin_log.h"

namespace shell {
namespace {

constexpr std::string_view LOG_SIGNED_OUT_ELSEWHERE =
    "signed out elsewhere: clearing this app's cookies and showing the sign-in wall";
constexpr std::string_view THREAD_FAILED = "failed to spawn thread: {}";

}  // namespace

bool check_shared_signout(const fw::Window& main_window, std::string_view start_url) {
  std::int64_t marker = signin::read_signed_out_at(signin::signin_dir());
  // The watcher thread and the focus listener may both see a new marker; only the one that
  // raises the value handles it.
  if (signin::raise_last_seen(signin::last_seen_signout(), marker)) {
    signin::signin_log(LOG_SIGNED_OUT_ELSEWHERE);
    if (auto url = fw::parse_url(start_url)) return main_window.clear_browsing_data_and_load(*url).has_value();
    (void)main_window.clear_browsing_data();
  }
  // The address is not used: reading it is the test that the main window is still there.
  return main_window.url().has_value();
}

void signout_watch_thread(fw::Window main_window, std::string start_url) {
  do {
    std::this_thread::sleep_for(SIGNOUT_WATCH_PERIOD);
  } while (check_shared_signout(main_window, start_url));
}

void on_focus_signout_check(const fw::Window& main_window, std::string_view start_url, fw::WindowEvent event) {
  if (event == fw::WindowEvent::FocusGained) (void)check_shared_signout(main_window, start_url);
}

std::expected<void, std::string> start_signout_watch(const fw::Window& main_window, const std::string& start_url) {
  (void)main_window.on_window_event([window = main_window, url = start_url](fw::WindowEvent event) {
    on_focus_signout_check(window, url, event);
  });
  try {
    std::thread(signout_watch_thread, main_window, start_url).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(fw::fill(THREAD_FAILED, {e.what()}));
  }
  return {};
}

}  // namespace shell
