// The setup hook: the download slot, the main window with its page script, and its media policy.
#include "shell/startup/setup.h"

#include <cstdio>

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

}  // namespace

bool is_external_window_address(std::string_view window_address) { return window_address.starts_with("http"); }

std::expected<fw::WindowSpec, std::string> main_window_spec(const ShellStartup& startup, std::string_view window_address,
                                                            std::string_view boot_lang) {
  fw::WindowSpec spec;
  spec.label = std::string(MAIN_WINDOW_LABEL);
  if (is_external_window_address(window_address)) {
    auto url = fw::parse_url(window_address);
    if (!url) return std::unexpected(std::string(INVALID_START_ADDRESS) + ": " + url.error().what);
    spec.address = *url;
  } else {
    spec.address = fw::LocalPage{"index.html"};
  }
  spec.title = startup.title;
  spec.inner_size = MAIN_INNER_SIZE;
  spec.min_inner_size = MAIN_MIN_INNER_SIZE;
  spec.maximized = true;
  spec.visible = true;
  spec.drag_drop_handler = false;
  spec.initialization_scripts = {main_window_script(startup.start_url, boot_lang, velmo::BRIDGE_SCRIPT)};
  return spec;
}

std::expected<void, SetupError> setup_shell(fw::Application& app, ShellStartup startup) {
  // 1. The download slot, there before any page can call the update commands.
  app.manage(std::make_shared<UpdateSlot>());

  // 2. The hand-off address is only the window's first load; the start address stays as chosen.
  std::string window_address = signin::startup_handoff(startup.start_url).value_or(startup.start_url);

  // 3-5. Describe and build the main window.
  auto spec = main_window_spec(startup, window_address, boot_lang());
  if (!spec) return std::unexpected(SetupError{SetupError::Kind::Stop, std::move(spec.error())});
  auto window = app.build_window(std::move(*spec));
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
