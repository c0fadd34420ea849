// The page's window commands: change the calling window (`velmo_window_ctl`) and open a further
// window on the panel's host (`velmo_open_window`). Both run as tasks, off the event loop.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app/invoke.h"
#include "framework/app/window.h"
#include "framework/url/url.h"
#include "shell/windows/window_rules.h"

namespace shell {

inline constexpr std::string_view WINDOW_CTL_UNKNOWN_OP = "velmo_window_ctl: unknown op";
// The product name in Persian script.
inline constexpr std::string_view DEFAULT_OPENED_WINDOW_TITLE = "\u0648\u0644\u0645\u0648";

// Carries out `op` on `window` (a `fw::Window`, or anything with its operations). `size` is the
// already clamped size, used by `WindowOp::Size` only. Only the errors that the op answers with
// come back; the others (leaving full screen, un-maximising, centring, showing) are dropped.
template <class W>
std::expected<void, std::string> run_window_op(const W& window, WindowOp op, fw::LogicalSize size) {
  switch (op) {
    case WindowOp::Size: {
      (void)window.set_fullscreen(false);
      (void)window.unmaximize();
      if (auto resized = window.set_size(size); !resized) return resized;
      (void)window.center();
      return {};
    }
    case WindowOp::Close:
      return window.close();
    case WindowOp::Front:
      (void)window.show();
      return window.set_focus();
    case WindowOp::Framed:
      return window.set_decorations(true);
    case WindowOp::Frameless:
      return window.set_decorations(false);
    case WindowOp::Maximize:
      return window.maximize();
    case WindowOp::Fullscreen:
      return window.set_fullscreen(true);
  }
  return {};
}

// The initialization script of a window the page opens: the built-in panel address as
// `__QV_PANEL_URL` (never the window's own address), no boot language, then the bridge script.
[[nodiscard]] std::string opened_window_script(const fw::Url& panel, std::string_view bridge_script);

// What a new window opened by the page is built from.
struct OpenedWindow {
  std::string label;
  fw::Url address;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<std::string> title;  // the empty text is a title too
};

[[nodiscard]] fw::WindowSpec opened_window_spec(OpenedWindow window, const fw::Url& panel,
                                                std::string_view bridge_script);

// Task bodies: each takes its arguments from the call and answers it once.
void velmo_window_ctl(fw::Invoke& call);
void velmo_open_window(fw::Invoke& call);

}  // namespace shell
