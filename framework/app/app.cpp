// The application object, its builder and the event loop it runs on the main thread.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/app/internal/core.h"
#include "framework/app/internal/core_queries.h"
#include "framework/app/json_text.h"
#include "framework/app/text.h"
#include "framework/base/fd.h"

namespace fw {
namespace {

// In the data directory, with the rest of the web views' storage.
constexpr std::string_view COOKIE_FILE = "cookies.sqlite";
constexpr std::string_view DATA_DIR_FAILED = "cannot create the data directory {}: {}";
constexpr std::string_view SETUP_FAILED = "Failed to setup app: error encountered during setup hook: {}";

gboolean drain_queue(gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  std::deque<std::move_only_function<void()>> batch;
  {
    std::lock_guard lock(core.queue_mutex);
    batch.swap(core.queue);
    core.queue_scheduled = false;
  }
  for (auto& fn : batch) {
    try {
      fn();
    } catch (const std::exception& e) {  // one failed request must not end the loop
      std::fprintf(stderr, "event loop request failed: %s\n", e.what());
    }
  }
  return G_SOURCE_REMOVE;
}

std::string mime_type_of(std::string_view path) {
  struct Kind {
    std::string_view suffix, mime;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".ico", "image/x-icon"},   {".wasm", "application/wasm"},
      {".txt", "text/plain"},       {".woff2", "font/woff2"},
  };
  for (const auto& k : kinds)
    if (path.ends_with(k.suffix)) return std::string(k.mime);
  return "application/octet-stream";
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  if (path.empty() || path == "/") path = "/index.html";
  std::optional<std::vector<std::uint8_t>> bytes;
  if (core.context.assets) bytes = core.context.assets->load(path);
  if (!bytes) {
    const Owned<GError, g_error_free> error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  const Owned<GBytes, g_bytes_unref> gbytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned));
  const Owned<GInputStream, g_object_unref> stream(g_memory_input_stream_new_from_bytes(gbytes.get()));
  const Owned<WebKitURISchemeResponse, g_object_unref> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(gbytes.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type_of(path).c_str());
  if (const auto& policy = core.context.config.content_security_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A data directory of ours that an earlier run left open to others is closed; a link, or a
// directory of another user, is left as the user made it.
void keep_to_owner(const std::filesystem::path& dir) {
  const UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  struct stat st {};
  if (fstat(fd.get(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0) (void)fchmod(fd.get(), st.st_mode & 0700);
}

// Any question to the cookie manager starts the network process, which otherwise waits for the
// first web view; the answer itself is of no interest.
void start_network_process(WebKitWebsiteDataManager* data_manager) {
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data_manager);
  webkit_cookie_manager_get_accept_policy(
      cookies, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        (void)webkit_cookie_manager_get_accept_policy_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
      },
      nullptr);
}

std::filesystem::path user_dir(const char* base, const std::string& identifier) {
  return std::filesystem::path(base) / identifier;
}

}  // namespace

Application::Application(std::unique_ptr<AppCore> core) : core_(std::move(core)) {}

const AppContext& Application::context() const { return core_->context; }
const std::filesystem::path& Application::data_dir() const { return core_->data_dir; }
const std::filesystem::path& Application::cache_dir() const { return core_->cache_dir; }

bool Application::on_event_loop_thread() const { return std::this_thread::get_id() == core_->loop_thread; }

bool Application::post_to_event_loop(std::move_only_function<void()> fn) {
  auto& core = *core_;
  bool schedule = false;
  {
    std::lock_guard lock(core.queue_mutex);
    if (core.loop_ended) return false;
    core.queue.push_back(std::move(fn));
    schedule = !core.queue_scheduled;
    core.queue_scheduled = true;
  }
  if (schedule) {
    // Attaching the source wakes the loop from any thread.
    const Owned<GSource, g_source_unref> source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), drain_queue, &core, nullptr);
    g_source_attach(source.get(), core.main_context);
  }
  return true;
}

bool run_on_loop(Application& app, std::move_only_function<void()> fn) {
  if (app.on_event_loop_thread()) {
    fn();
    return true;
  }
  return app.post_to_event_loop(std::move(fn));
}

std::expected<Window, std::string> Application::build_window(WindowSpec spec) {
  return ask_loop<Window>(*this, [this, spec = std::move(spec)]() mutable { return build_window_now(*this, std::move(spec)); });
}

std::optional<Window> Application::get_window(std::string_view label) const {
  std::lock_guard lock(core_->windows_mutex);
  auto it = core_->windows.find(label);
  if (it == core_->windows.end()) return std::nullopt;
  return Window(it->second);
}

std::vector<Window> Application::windows() const {
  std::lock_guard lock(core_->windows_mutex);
  std::vector<Window> all;
  for (const auto& [label, state] : core_->windows) all.emplace_back(state);
  return all;
}

// ASCII-only JSON is also valid script source.
static std::string payload_script_text(const nlohmann::json& payload) { return payload.dump(-1, ' ', true); }

void Application::emit_page_event(std::string event, nlohmann::json payload) {
  post_to_event_loop([this, event = std::move(event), text = payload_script_text(payload)] {
    for (const auto& w : windows()) deliver_page_event(*core_, *state_of(w), event, text);
  });
}

bool Application::emit_page_event_json(std::string event, std::string payload_json) {
  // The text goes into a script as it is, so only one JSON value may pass (JSON is a subset of
  // script source).
  if (!parse_json_text(payload_json)) return false;
  return post_to_event_loop([this, event = std::move(event), text = std::move(payload_json)] {
    for (const auto& w : windows()) deliver_page_event(*core_, *state_of(w), event, text);
  });
}

void Application::emit_page_event_to(std::string label, std::string event, nlohmann::json payload) {
  post_to_event_loop([this, label = std::move(label), event = std::move(event), text = payload_script_text(payload)] {
    if (auto w = get_window(label)) deliver_page_event(*core_, *state_of(*w), event, text);
  });
}

void end_event_loop(Application& app, int code) {
  auto& core = core_of(app);
  core.exit_code = code;
  if (core.loop) g_main_loop_quit(core.loop);
}

void end_event_loop_after_last_window(Application& app) {
  end_event_loop(app, core_of(app).requested_exit.load().value_or(0));
}

void Application::request_exit(int code) {
  core_->requested_exit = code;
  post_to_event_loop([this, code] { end_event_loop(*this, code); });
}

void Application::cleanup_before_exit() {
  auto destroy_all = [this] {
    for (const auto& w : windows())
      if (state_of(w)->window) gtk_widget_destroy(GTK_WIDGET(state_of(w)->window));
  };
  if (on_event_loop_thread()) destroy_all();
  std::fflush(nullptr);
}

Builder::Builder(AppContext context) : context_(std::move(context)) {}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::base64_argument(std::string command, std::string key) {
  // The key is matched in the argument text as it stands, so it must need no escaping.
  const bool plain = !key.empty() && std::ranges::all_of(key, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (plain) base64_arguments_.insert_or_assign(std::move(command), std::move(key));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::expected<Application*, BuildError> Builder::build() {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(BuildError{"failed to initialise GTK: cannot open display"});
  auto core = std::make_unique<AppCore>();
  core->context = std::move(context_);
  core->handler = std::move(handler_);
  core->setup = std::move(setup_);
  core->base64_arguments = std::move(base64_arguments_);
  core->loop_thread = std::this_thread::get_id();
  core->main_context = g_main_context_default();
  core->loop = g_main_loop_new(core->main_context, FALSE);

  const std::string& identifier = core->context.config.identifier;
  if (identifier.empty()) return std::unexpected(BuildError{"the application has no identifier"});
  core->data_dir = user_dir(g_get_user_data_dir(), identifier);
  core->cache_dir = user_dir(g_get_user_cache_dir(), identifier);
  core->data_manager = webkit_website_data_manager_new("base-data-directory", core->data_dir.c_str(),
                                                       "base-cache-directory", core->cache_dir.c_str(), nullptr);
  // Without a file of their own WebKit keeps cookies in memory only, and every start would begin
  // signed out. Made owner-only when missing: the cookies are the user's sessions. Without it the
  // web views still work, with cookies that last one run.
  if (g_mkdir_with_parents(core->data_dir.c_str(), 0700) != 0)
    std::fprintf(stderr, "%s\n", fill(DATA_DIR_FAILED, {core->data_dir.string(), std::strerror(errno)}).c_str());
  else
    keep_to_owner(core->data_dir);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(core->data_manager),
                                               (core->data_dir / COOKIE_FILE).c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  core->web_context = webkit_web_context_new_with_website_data_manager(core->data_manager);
  webkit_web_context_register_uri_scheme(core->web_context, std::string(ASSET_SCHEME).c_str(), serve_asset, core.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(ASSET_SCHEME).c_str());
  start_network_process(core->data_manager);

  auto key = make_invoke_key();
  if (!key) return std::unexpected(BuildError{"no random source for the invoke key"});
  core->invoke_key = std::move(*key);
  const std::string& global = core->context.config.page_api_global;
  if (core->context.config.global_page_api && global.empty())
    return std::unexpected(BuildError{"the page API has no global name"});
  core->page_api_script = page_api_script(core->invoke_key, IPC_HANDLER_NAME, global);

  auto* app = new Application(std::move(core));  // lives until the process ends
  register_event_namespace(core_of(*app).namespaces, *app);
  register_app_namespace(core_of(*app).namespaces, *app);
  register_window_namespace(core_of(*app).namespaces, *app);
  return app;
}

void run_application(Application& app) {
  auto& core = core_of(app);
  if (core.setup) {
    auto setup = std::move(core.setup);
    if (auto done = setup(app); !done) {
      std::fprintf(stderr, "%s\n", fill(SETUP_FAILED, {done.error()}).c_str());
      std::fflush(nullptr);
      _exit(101);
    }
  }
  // Nothing to show and nothing asked for: the last window has already gone.
  if (!app.windows().empty()) g_main_loop_run(core.loop);
  {
    std::lock_guard lock(core.queue_mutex);
    core.loop_ended = true;
  }
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(core.queue_mutex);
    dropped.swap(core.queue);
  }
  dropped.clear();  // waiting requests see their promise broken
  std::fflush(nullptr);
  // The web views' processes end with their connection; no destructor of ours must race the workers.
  _exit(core.exit_code);
}

}  // namespace fw
