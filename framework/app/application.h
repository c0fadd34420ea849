// The application: the GTK event loop on the main thread, its windows, managed state and page
// events, and the builder that an application hands its command handler, setup hook and context.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app/context.h"
#include "framework/app/invoke.h"
#include "framework/app/window.h"

namespace fw {

class Application;
struct AppCore;  // private to the framework

// The shell's handler of page commands that are not the framework's own ("plugin:..."). Called on
// the event-loop thread once per admitted call. Returns true when it took the call (answered it,
// or moved it into a task that will); false leaves the call untouched and the framework answers
// "Command {} not found".
using CommandHandler = std::function<bool(Invoke& call)>;

// Run once on the event-loop thread when the loop is ready, before it handles anything else.
// An error stops the program: "Failed to setup app: error encountered during setup hook: {}", 101.
using SetupHook = std::move_only_function<std::expected<void, std::string>(Application& app)>;

// A window whose web view exists and whose window does not yet: see `Application::prepare_window`.
// Event-loop thread only. Dropped unopened, the view goes with it.
class PreparedWindow {
 public:
  PreparedWindow(PreparedWindow&&) noexcept = default;
  PreparedWindow& operator=(PreparedWindow&&) = delete;
  ~PreparedWindow();

  // Builds the window around the web view, which first loads `address` (in place of the address
  // the window was prepared with).
  std::expected<Window, std::string> open(WindowAddress address) &&;

 private:
  friend class Application;
  PreparedWindow(Application& app, std::shared_ptr<WindowState> state, WindowSpec spec);
  Application* app_;
  std::shared_ptr<WindowState> state_;
  WindowSpec spec_;
};

class Application {
 public:
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const AppContext& context() const;

  // Safe from any thread: queues `fn` on the event loop and wakes it. Returns false when the loop
  // has already ended (the function is then dropped).
  bool post_to_event_loop(std::move_only_function<void()> fn);
  bool on_event_loop_thread() const;

  // Builds a web view window. On the event-loop thread it is built at once; from another thread the
  // build is queued in order and the call waits for its result (an error when the loop is gone).
  std::expected<Window, std::string> build_window(WindowSpec spec);
  // Makes the web view of the window `spec` describes now, and the window itself only when the
  // result is opened. WebKit starts its network process with the view, so a caller that still
  // has work to do before its window may exist lets that start meanwhile. Event-loop thread only.
  std::expected<PreparedWindow, std::string> prepare_window(WindowSpec spec);
  std::optional<Window> get_window(std::string_view label) const;  // any thread
  std::vector<Window> windows() const;                               // any thread

  // Delivers a page event to the listeners registered through the `event` namespace, in every web
  // view (or only in the window `label`). Any thread; queued to the event loop.
  void emit_page_event(std::string event, nlohmann::json payload);
  void emit_page_event_to(std::string label, std::string event, nlohmann::json payload);
  // The same for a payload whose member order the page relies on, given as JSON text, which is
  // delivered as it is. False when nothing is sent: the text is not one JSON value, or the
  // event loop has ended.
  bool emit_page_event_json(std::string event, std::string payload_json);

  // Ends the event loop; the process then exits with `code`. Any thread; always queued.
  void request_exit(int code);
  // For a thread about to end the process itself (e.g. because the loop is gone): releases the
  // windows' web views. Any thread.
  void cleanup_before_exit();

  // Managed state, one value per type, registered once (setup) and shared by every command.
  // `manage` returns false when a value of that type is already there. Any thread.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return state_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Where the web views keep their storage: <XDG data/cache home>/<identifier>.
  const std::filesystem::path& data_dir() const;
  const std::filesystem::path& cache_dir() const;

 private:
  friend class Builder;
  friend AppCore& core_of(Application& app);
  explicit Application(std::unique_ptr<AppCore> core);
  std::unique_ptr<AppCore> core_;
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
};

// The framework's description of a failed build ("cannot open display", ...).
struct BuildError {
  std::string text;
};

class Builder {
 public:
  explicit Builder(AppContext context);
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  // The command `command` reads its argument `key` (letters, digits and "_") as a base64 string
  // of bytes. Where the engine can, it decodes the argument itself, after the call has been
  // admitted, and the call carries the bytes (`Invoke::base64_bytes`) in place of the text; they
  // are the bytes of the lenient rule (tab, LF, CR and space skipped, the first "=" ends the data,
  // leftover bits dropped). Elsewhere the argument arrives as text as usual, and the command
  // decodes it. Only for a command that runs on the event-loop thread as it arrives.
  Builder& base64_argument(std::string command, std::string key);

  // Initialises GTK on the calling thread (which becomes the event-loop thread), the web views'
  // shared data store, the asset scheme and the framework's own command namespaces.
  [[nodiscard]] std::expected<Application*, BuildError> build();

 private:
  AppContext context_;
  CommandHandler handler_;
  SetupHook setup_;
  std::map<std::string, std::string, std::less<>> base64_arguments_;
};

// Runs the event loop until the application exits (the last window closed, or `request_exit`),
// then ends the process with the exit code. Calls the setup hook first.
[[noreturn]] void run_application(Application& app);

// The scheme on which the context's assets are served: "<ASSET_SCHEME>://localhost/<path>".
inline constexpr std::string_view ASSET_SCHEME = "app";

}  // namespace fw
