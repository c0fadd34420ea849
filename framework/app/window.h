// Web view windows: what a window is built from, and the handle through which it is driven.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/url/url.h"

typedef struct _WebKitWebView WebKitWebView;

namespace fw {

struct WindowState;  // private to the framework

// Sizes in logical pixels (the monitor's scale factor is applied by GTK).
struct LogicalSize {
  double width = 0;
  double height = 0;
};

// A page on the framework's asset scheme, served from the context's AssetSource.
struct LocalPage {
  std::string path;  // "index.html"
};
using WindowAddress = std::variant<Url, LocalPage>;

struct WindowSpec {
  std::string label;  // unique among the open windows
  WindowAddress address = LocalPage{"index.html"};
  std::string title;
  LogicalSize inner_size{800, 600};  // the size when neither maximised nor full screen
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool resizable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool center = false;
  // On: the framework's own drop handling, a file dropped where the page takes none does not
  // replace the page; the page's own drag and drop works as ever. Off: the engine's default, which
  // opens such a file in place of the page.
  bool drag_drop_handler = true;
  // Run in the main frame only, at document start, before the page's own scripts, in this order.
  std::vector<std::string> initialization_scripts;
};

enum class WindowEvent {
  FocusGained,
  FocusLost,
  Destroyed,
};

// A handle of a window and its web view; cheap to copy, usable from any thread, and safe to keep
// after the window is gone (operations then fail with "window closed").
//
// Threads: every operation called on the event-loop thread runs at once, inside the call. Called
// from any other thread it is queued to the event loop, in the order issued, and the call returns
// once it is queued (the error then only says that the window or the loop is already gone).
// The reading operations (`url`, `is_visible`, ...) wait for their answer when called elsewhere.
class Window {
 public:
  explicit Window(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}

  const std::string& label() const;
  bool is_alive() const;

  std::expected<void, std::string> show() const;
  std::expected<void, std::string> hide() const;
  std::expected<void, std::string> set_focus() const;  // raise and give the keyboard focus
  std::expected<void, std::string> maximize() const;
  std::expected<void, std::string> unmaximize() const;
  std::expected<void, std::string> set_fullscreen(bool on) const;
  std::expected<void, std::string> set_size(LogicalSize inner) const;  // the inner (content) size
  std::expected<void, std::string> center() const;  // on the monitor that holds the window
  std::expected<void, std::string> set_decorations(bool on) const;
  std::expected<void, std::string> set_title(std::string title) const;
  // Asks the window to close as the user's close button does; it then goes away. Always queued.
  std::expected<void, std::string> close() const;

  std::expected<bool, std::string> is_visible() const;
  std::expected<bool, std::string> is_maximized() const;
  std::expected<bool, std::string> is_fullscreen() const;

  // The web view's current address, parsed. It names a load as soon as one is asked for, while
  // the old document still runs: judge a caller by `Invoke::caller_document`, never by this.
  std::expected<Url, std::string> url() const;
  std::expected<void, std::string> navigate(const Url& url) const;
  // Removes every kind of website data (cookies, storage, caches) of the web views' shared store.
  // The removal itself finishes later, on disk too.
  std::expected<void, std::string> clear_browsing_data() const;
  // The same, then loads `url` once the removal has finished, so that the load sends none of the
  // old cookies.
  std::expected<void, std::string> clear_browsing_data_and_load(const Url& url) const;
  // Runs `fn` with the native web view on the event-loop thread; the view is borrowed for the call.
  std::expected<void, std::string> run_with_native_webview(
      std::move_only_function<void(WebKitWebView*)> fn) const;
  // Always queued, also from the event-loop thread; the listener runs on the event-loop thread.
  std::expected<void, std::string> on_window_event(std::function<void(WindowEvent)> listener) const;

 private:
  friend const std::shared_ptr<WindowState>& state_of(const Window& window);
  std::shared_ptr<WindowState> state_;
};

}  // namespace fw
