// The framework's private state behind the application and window handles. Not for the shell.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app/application.h"
#include "framework/app/internal/document_tracker.h"
#include "framework/app/internal/namespaces.h"
#include "framework/base/owned.h"

namespace fw {

// The framework's way in behind the public handles.
inline AppCore& core_of(Application& app) { return *app.core_; }
inline const std::shared_ptr<WindowState>& state_of(const Window& window) { return window.state_; }

inline constexpr std::string_view WINDOW_CLOSED = "window closed";
inline constexpr std::string_view EVENT_LOOP_GONE = "event loop gone";

struct WindowState {
  Application* app = nullptr;
  std::string label;
  std::atomic<bool> alive{false};
  // Event-loop thread only:
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  Owned<WebKitUserContentManager, g_object_unref> content;
  DocumentTracker* document = nullptr;  // owned by the view
  std::vector<std::function<void(WindowEvent)>> listeners;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> page_listeners;  // event -> ids
  // The inner size last asked for, until the window manager reports it or a centring uses it:
  // GTK's own size lags behind a resize, so centring right after one would go by the old size.
  std::optional<LogicalSize> requested_size;
  std::optional<LogicalSize> min_size;  // what the window manager raises a smaller request to
};

struct AppCore {
  AppContext context;
  CommandHandler handler;
  SetupHook setup;
  NamespaceRegistry namespaces;
  std::string invoke_key;
  std::string page_api_script;
  // Command -> the argument it reads as base64 bytes (`Builder::base64_argument`).
  std::map<std::string, std::string, std::less<>> base64_arguments;
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;

  std::thread::id loop_thread;
  GMainContext* main_context = nullptr;
  GMainLoop* loop = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitWebsiteDataManager* data_manager = nullptr;
  int exit_code = 0;
  // The code `request_exit` asked for (any thread), which a later close of the last window keeps.
  std::atomic<std::optional<int>> requested_exit;

  // The queue of requests to the event loop: one idle source drains it in order.
  std::mutex queue_mutex;
  std::deque<std::move_only_function<void()>> queue;
  bool queue_scheduled = false;
  bool loop_ended = false;

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;
};

// Runs `fn` at once on the event-loop thread, else queues it; false when the loop is gone.
bool run_on_loop(Application& app, std::move_only_function<void()> fn);

// Runs `fn` on the event-loop thread and waits for its result (at once when already there).
template <class T>
std::expected<T, std::string> ask_loop(Application& app, std::move_only_function<std::expected<T, std::string>()> fn);

// The page bridge (bridge.cpp).
// A per-process random key, or the errno of the random source that failed.
std::expected<std::string, int> make_invoke_key();
// `global_name` is the window property the API is defined as.
std::string page_api_script(std::string_view key, std::string_view handler_name, std::string_view global_name);
inline constexpr const char* IPC_HANDLER_NAME = "__fw_ipc";
// The largest page message the bridge reads: command name and argument text together, in UTF-16
// code units. Larger ones are refused unread. Well above the largest message a page has a use
// for, an installer chunk of a few MiB in base64.
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{64} << 20;
void connect_page_bridge(Application& app, const std::shared_ptr<WindowState>& window);
// A message that the page API posted: the command and its argument object.
// For a command in `base64_arguments` sent in the long form, the argument text is left unread
// (`unread_args`, `args` empty) until the call has been admitted.
struct PageMessage {
  std::string command;
  nlohmann::json args;
  Owned<JSCValue, g_object_unref> unread_args;
  std::string base64_key;
};
using Base64Arguments = std::map<std::string, std::string, std::less<>>;
// Reads a message posted to the bridge's handler, or gives the error text to answer it with:
// "invalid invoke key" when it does not carry `invoke_key`, "invoke message too large" over the
// limit, "invalid invoke message" when it is not of the page API's form.
std::expected<PageMessage, std::string_view> read_page_message(JSCValue* value, std::string_view invoke_key,
                                                               const Base64Arguments& base64_arguments = {});
// Reads the arguments' JSON text `args_text` (a script string) whose member `key` is a base64
// string, decoding that member in the engine: the bytes, and the other members. None wherever the
// engine's stricter decoder might differ from the lenient rule (whitespace skipped, the first "="
// ends the data, leftover bits dropped; anything else is an error), or the text might read
// otherwise as JSON: the caller then reads the text as JSON, as for any command.
struct Base64Argument {
  std::string bytes;
  nlohmann::json args;
};
std::optional<Base64Argument> read_base64_argument(JSCValue* args_text, std::string_view key);
// `payload_text` is JSON text that is also valid script source.
void deliver_page_event(AppCore& core, WindowState& window, const std::string& event,
                        const std::string& payload_text);

// The main-frame document (document.cpp), event-loop thread only. The view owns its tracker.
DocumentTracker* track_main_document(WebKitWebView* view);
// Every load the framework itself asks for goes through here, so the tracker knows it is only asked.
void request_load(WindowState& window, const std::string& address);

// Window building (window.cpp), event-loop thread only.
std::expected<Window, std::string> build_window_now(Application& app, WindowSpec spec);

// Ends the loop with `code` (app.cpp); the one the application asked for, when it did.
void end_event_loop(Application& app, int code);
// The last window has gone: the loop ends with 0, or with the exit code asked for already.
void end_event_loop_after_last_window(Application& app);

}  // namespace fw

#include "framework/app/internal/core_inl.h"
