// The setup hook: the download slot, the main window with its page script, and its media policy.
#include "shell/startup/setup.h"

#include <malloc.h>

#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include "shared_signin/startup.h"
#include "shell/signin/watch.h"
#include "shell/startup/locale.h"
#include "shell/startup/media_policy.h"
#include "shell/update/update.h"
#include "shell/windows/page_script.h"
#include "velmo/bridge_script.h"

namespace shell {
namespace {

constexpr std::string_view INVALID_START_ADDRESS = "invalid start address";
constexpr fw::LogicalSize MAIN_INNER_SIZE{1280, 800};
constexpr fw::LogicalSize MAIN_MIN_INNER_SIZE{480, 360};

PermissionHost permission_host(std::string_view start_url) {
  auto url = fw::parse_url(start_url);
  if (!url) return std::nullopt;
  return fw::url_host(*url);
}

// The start-up hand-off on its own thread; on this one when no thread can be had.
class Handoff {
 public:
  explicit Handoff(std::string start_url) : start_url_(std::move(start_url)) {
    try {
      worker_ = std::thread([this] {
        result_ = signin::startup_handoff(start_url_);
        // What the hand-off freed would otherwise stay with this thread's arena for as long as
        // the process runs.
        ::malloc_trim(0);
      });
    } catch (const std::system_error&) {
      result_ = signin::startup_handoff(start_url_);
    }
  }
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;
  ~Handoff() {
    if (worker_.joinable()) worker_.join();
  }
  using Result = std::expected<std::optional<std::string>, signin::HttpsClientUnavailable>;
  // Waits for the hand-off to end.
  Result result() {
    if (worker_.joinable()) worker_.join();
    return std::move(result_);
  }

 private:
  std::string start_url_;
  Result result_;
  std::thread worker_;
};

}  // namespace

bool is_external_window_address(std::string_view window_address) { return window_address.starts_with("http"); }

fw::WindowSpec main_window_base_spec(const ShellStartup& startup, std::string_view boot_lang) {
  fw::WindowSpec spec;
  spec.label = std::string(MAIN_WINDOW_LABEL);
  spec.title = startup.title;
  spec.inner_size = MAIN_INNER_SIZE;
  spec.min_inner_size = MAIN_MIN_INNER_SIZE;
  spec.maximized = true;
  spec.visible = true;
  spec.drag_drop_handler = false;
  spec.initialization_scripts = {main_window_script(startup.start_url, boot_lang, velmo::BRIDGE_SCRIPT)};
  return spec;
}

std::expected<fw::WindowAddress, std::string> main_window_address(std::string_view window_address) {
  if (!is_external_window_address(window_address)) return fw::LocalPage{"index.html"};
  auto url = fw::parse_url(window_address);
  if (!url) return std::unexpected(std::string(INVALID_START_ADDRESS) + ": " + url.error().text);
  return *url;
}

std::expected<fw::WindowSpec, std::string> main_window_spec(const ShellStartup& startup, std::string_view window_address,
                                                            std::string_view boot_lang) {
  auto address = main_window_address(window_address);
  if (!address) return std::unexpected(address.error());
  fw::WindowSpec spec = main_window_base_spec(startup, boot_lang);
  spec.address = std::move(*address);
  return spec;
}

std::expected<void, SetupError> setup_shell(fw::Application& app, ShellStartup startup) {
  // 1. The download slot, there before any page can call the update commands.
  app.manage(std::make_shared<UpdateSlot>());

  // 2. The hand-off works on a thread of its own while this one makes the main window's web view,
  // so that WebKit's network and web processes start meanwhile. The window itself waits for the
  // hand-off, and nothing else runs on the event loop until setup is done. No thread may start
  // before this point: GTK's initialisation still changes the environment.
  Handoff handoff(startup.start_url);
  auto prepared = app.prepare_window(main_window_base_spec(startup, boot_lang()));
  // The hand-off address is only the window's first load; the start address stays as chosen.
  auto handed = handoff.result();
  if (!handed) return std::unexpected(SetupError{SetupError::Kind::Stop, std::move(handed.error().text)});
  std::string window_address = handed->value_or(startup.start_url);

  // 3-5. The window's first address, and the window around the web view.
  auto address = main_window_address(window_address);
  if (!address) return std::unexpected(SetupError{SetupError::Kind::Stop, std::move(address.error())});
  if (!prepared) return std::unexpected(SetupError{SetupError::Kind::Hook, std::move(prepared.error())});
  auto window = std::move(*prepared).open(std::move(*address));
  if (!window) return std::unexpected(SetupError{SetupError::Kind::Hook, std::move(window.error())});

  // 6-7. On this thread both run at once, before the web view can ask for anything.
  (void)window->run_with_native_webview(enable_webrtc_and_media);
  if (startup.start_url.starts_with("http")) {
    (void)window->run_with_native_webview(
        [host = permission_host(startup.start_url)](WebKitWebView* view) mutable { connect_permission_request(view, std::move(host)); });
  }

  // 8-10. The focus listener and the sign-out watcher of the shared sign-in join here.
  if (!signin::shared_signin_enabled()) return {};
  // Without its watch this app would miss a sign-out elsewhere, so it does not run on without one.
  if (auto watching = start_signout_watch(*window, startup.start_url); !watching)
    return std::unexpected(SetupError{SetupError::Kind::Stop, std::move(watching.error())});
  return {};
}

}  // namespace shell
