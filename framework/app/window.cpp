// Web view windows: building one from its description, and the operations on it.

#include "framework/app/internal/core.h"
#include "framework/app/text.h"

namespace fw {
namespace {

// Builds GTK windows around WebKit views and carries out the operations asked of them.
// make_window_view makes the view with its scripts; open_window_now puts a window around it,
// registers it by label and starts the load. build_window_now runs both at once, while a
// PreparedWindow keeps the view until open. The handles, the registry and the GTK signal handlers
// share one WindowState. Work on a window goes to the event-loop thread, where it runs only if the
// state is still alive; on_destroy ends that life and removes the registry entry.
constexpr std::string_view FREEZE_PROTOTYPE_SCRIPT = "Object.freeze(Object.prototype);";

// The framework's drop handling, in every frame. A file (or a link) dragged over a place that the
// page did not make a drop target would, by the engine's default, replace the page when dropped.
// WebKitGTK shows a dragged file as an address list ("text/uri-list"), as it shows a link. Once the
// page's own listeners have all run (a listener added on the way down runs last on the way up),
// such a drag that nobody accepted is refused and such a drop that nobody took is cancelled. Drags
// the page handles, drops into text fields, and drags of plain text are left as they were.
constexpr std::string_view DROP_HANDLER_SCRIPT = R"js((function () {
  "use strict";
  function carriesAddresses(e) {
    var types = e.dataTransfer && e.dataTransfer.types;
    if (!types) return false;
    for (var i = 0; i < types.length; i++) if (types[i] === "Files" || types[i] === "text/uri-list") return true;
    return false;
  }
  function isTextField(target) {
    return !!target && (target.isContentEditable === true || target.localName === "input" ||
                        target.localName === "textarea");
  }
  function afterThePage(e) {
    if (e.defaultPrevented || !carriesAddresses(e) || isTextField(e.target)) return;
    e.preventDefault();
    if (e.type !== "drop") e.dataTransfer.dropEffect = "none";
  }
  var add = EventTarget.prototype.addEventListener, remove = EventTarget.prototype.removeEventListener;
  ["dragenter", "dragover", "drop"].forEach(function (type) {
    var pending = null;
    add.call(window, type, function () {
      if (pending) remove.call(window, type, pending);  // a page's stopPropagation kept it from running
      pending = function (e) {
        remove.call(window, type, pending);
        pending = null;
        afterThePage(e);
      };
      add.call(window, type, pending);
    }, true);
  });
})();
)js";

constexpr const char* PROCESS_START_MESSAGE = "fw-start-web-process";

// A Url is used as it stands. A local page gets the asset scheme, the host "localhost" and a
// leading slash if it lacks one, so "index.html" becomes the path "/index.html".
std::string address_text(const WindowAddress& address) {
  if (const auto* url = std::get_if<Url>(&address)) return url->serialize();
  std::string path = std::get<LocalPage>(address).path;
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return fill("{}://localhost{}", {ASSET_SCHEME, path});
}

void set_icon(GtkWindow* window, const std::optional<WindowIcon>& icon) {
  // The pixbuf reads four bytes for each pixel, so the buffer must have exactly that size: a 32 by
  // 32 icon needs 4096 bytes. An icon that does not match is skipped and the window goes without
  // it.
  if (!icon || icon->width <= 0 || icon->height <= 0 ||
      icon->rgba.size() != static_cast<std::size_t>(icon->width) * icon->height * 4)
    return;
  // The bytes are not copied, so the icon's pixel buffer must stay in place and unchanged for as
  // long as the pixbuf is in use.
  const Owned<GBytes, g_bytes_unref> bytes(g_bytes_new_static(icon->rgba.data(), icon->rgba.size()));
  const Owned<GdkPixbuf, g_object_unref> pixbuf(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height, icon->width * 4));
  gtk_window_set_icon(window, pixbuf.get());
}

void notify(WindowState& state, WindowEvent event) {
  // Iterating over the copy keeps the loop valid if the list changes during a call; a listener
  // added meanwhile hears the next event, not this one.
  auto listeners = state.listeners;  // a listener may add another
  for (auto& l : listeners) l(event);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  notify(*static_cast<WindowState*>(data), WindowEvent::FocusGained);
  // FALSE lets GTK go on with its own handling of the event.
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  // A resize takes effect later, when the window system reports it. Once the reported size equals
  // the requested one, the request is fulfilled and center_on_monitor can rely on GTK's own size
  // again. Other sizes, such as one reported before the resize, leave the request pending.
  if (state.requested_size && event->width == static_cast<int>(state.requested_size->width) &&
      event->height == static_cast<int>(state.requested_size->height))
    state.requested_size.reset();
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  notify(*static_cast<WindowState*>(data), WindowEvent::FocusLost);
  return FALSE;
}

// The registry keeps the state alive while the window exists; GTK's destroy ends both.
void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Cleared before the listeners run, so a listener that calls back into the window is told that
  // it is closed.
  state->alive = false;
  notify(*state, WindowEvent::Destroyed);
  // Listeners may hold handles to this same state; dropping them here breaks such a cycle, which
  // would otherwise keep the state in memory.
  state->listeners.clear();
  // GTK is tearing the widgets down, so the pointers must not outlive this handler. Queued
  // operations test `window` and `view` before they use them.
  state->window = nullptr;
  state->view = nullptr;
  state->document = nullptr;
  state->content.reset();
  Application& app = *state->app;
  bool last = false;
  std::shared_ptr<WindowState> keep;  // outlives this handler's use of `state`
  {
    std::lock_guard lock(core_of(app).windows_mutex);
    auto& windows = core_of(app).windows;
    // The pointer is compared as well as the label, so that only this state's own entry can be
    // removed.
    if (auto it = windows.find(state->label); it != windows.end() && it->second.get() == state) {
      keep = it->second;
      windows.erase(it);
    }
    last = windows.empty();
  }
  // Called after the mutex is released, so the function is free to take it. `last` was read in the
  // same locked section as the removal.
  if (last) end_event_loop_after_last_window(app);
}

void apply_size_hints(GtkWindow* window, const WindowSpec& spec) {
  // Fields without a matching hint bit are ignored by GTK. With only a maximum given, the zero
  // minimum in this struct therefore has no effect.
  GdkGeometry geometry{};
  int hints = 0;
  if (spec.min_inner_size) {
    geometry.min_width = static_cast<int>(spec.min_inner_size->width);
    geometry.min_height = static_cast<int>(spec.min_inner_size->height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (spec.max_inner_size) {
    geometry.max_width = static_cast<int>(spec.max_inner_size->width);
    geometry.max_height = static_cast<int>(spec.max_inner_size->height);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

// The operation on the event-loop thread; queued from elsewhere, in order.
std::expected<void, std::string> window_op(const std::shared_ptr<WindowState>& state,
                                           std::function<void(WindowState&)> op) {
  // Gives a closed window an error at once. The second test, inside the queued closure, is needed
  // because the window can close before its turn comes; the operation is then skipped, although
  // the caller was told that it succeeded.
  if (!state->alive) return std::unexpected(std::string(WINDOW_CLOSED));
  bool queued = run_on_loop(*state->app, [state, op = std::move(op)] {
    if (state->alive && state->window) op(*state);
  });
  if (!queued) return std::unexpected(std::string(EVENT_LOOP_GONE));
  return {};
}

template <class T>
std::expected<T, std::string> window_query(const std::shared_ptr<WindowState>& state,
                                           std::function<std::expected<T, std::string>(WindowState&)> query) {
  // Unlike window_op, a query has to bring back an answer, so a window that closes before the
  // closure runs yields the closed error instead of being passed over.
  if (!state->alive) return std::unexpected(std::string(WINDOW_CLOSED));
  return ask_loop<T>(*state->app, [state, query = std::move(query)]() -> std::expected<T, std::string> {
    if (!state->alive || !state->window) return std::unexpected(std::string(WINDOW_CLOSED));
    return query(*state);
  });
}

bool has_state(WindowState& s, GdkWindowState flag) {
  // A window that is not realized has no GdkWindow, and counts as not having the state.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(s.window));
  return gdk && (gdk_window_get_state(gdk) & flag);
}

void center_on_monitor(WindowState& s) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(s.window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(s.window));
  // Before the window is realized no monitor can be found from it, so the primary one is used, and
  // after that the first one listed. With no monitor at all the window stays where it is.
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(s.window, &width, &height);
  // A set_size just before this call may not have taken effect yet. Centring by the old size would
  // leave the window off centre once it does, so the pending size is used and then dropped.
  if (s.requested_size) {
    width = static_cast<int>(s.requested_size->width);
    height = static_cast<int>(s.requested_size->height);
    s.requested_size.reset();
  }
  // The work area leaves out panels and may not start at zero. With x 0 and width 1920, a window
  // 800 wide goes to 560; with y 30 and height 1050, one 600 high goes to 255.
  gtk_window_move(s.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// Only a test: it reserves nothing, and the lock is released on return. A prepared window does not
// hold its label, so open_window_now has to test again.
std::expected<void, std::string> label_is_free(AppCore& core, const std::string& label) {
  if (label.empty()) return std::unexpected(std::string("a window needs a label"));
  std::lock_guard lock(core.windows_mutex);
  if (core.windows.contains(label)) return std::unexpected(fill("a window with the label `{}` already exists", {label}));
  return {};
}

// The web view with its scripts, owned by the state until a window takes it.
std::expected<std::shared_ptr<WindowState>, std::string> make_window_view(Application& app, const WindowSpec& spec) {
  auto& core = core_of(app);
  if (auto free = label_is_free(core, spec.label); !free) return std::unexpected(free.error());
  auto state = std::make_shared<WindowState>();
  state->app = &app;
  state->label = spec.label;

  state->content.reset(webkit_user_content_manager_new());
  auto add_script = [&](const char* source, WebKitUserContentInjectedFrames frames) {
    // The two null lists put no limit on the addresses where the script runs. The manager keeps
    // its own reference, so the local one can go at the end of this call.
    const Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(state->content.get(), script.get());
  };
  const auto top = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  // First of all, so that no script, the framework's own included, runs on an unfrozen prototype.
  if (core.context.config.freeze_prototype) add_script(FREEZE_PROTOTYPE_SCRIPT.data(), top);
  if (core.context.config.global_page_api) add_script(core.page_api_script.c_str(), top);
  for (const auto& source : spec.initialization_scripts) add_script(source.c_str(), top);
  // Added to every frame, as a file can be dropped on an embedded frame too; the other scripts go
  // to the top frame only.
  if (spec.drag_drop_handler) add_script(DROP_HANDLER_SCRIPT.data(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);

  // Both properties can be set only while the view is constructed, so the content manager has to
  // exist before this.
  state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.web_context,
                                             "user-content-manager", state->content.get(), nullptr));
  state->document = track_main_document(state->view);
  // A new widget has a floating reference. Sinking it makes the state an owner, so the view lives
  // on with no window around it.
  g_object_ref_sink(state->view);
  return state;
}

void drop_window_view(WindowState& state) {
  if (state.view) {
    // For a view that never got a window. Destroying the widget makes it let go of what it holds,
    // and the unref then gives back the reference that make_window_view took.
    gtk_widget_destroy(GTK_WIDGET(state.view));
    g_object_unref(state.view);
    state.view = nullptr;
  }
  state.content.reset();
}

// The window around a made web view, which starts loading `address`.
std::expected<Window, std::string> open_window_now(Application& app, std::shared_ptr<WindowState> state,
                                                   const WindowSpec& spec, const WindowAddress& address) {
  auto& core = core_of(app);
  // The label may have been taken since the view was made. The view has no window to own it yet,
  // so it has to be dropped here before the error is returned.
  if (auto free = label_is_free(core, spec.label); !free) {
    drop_window_view(*state);
    return std::unexpected(free.error());
  }
  state->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(state->window, spec.title.c_str());
  gtk_window_set_default_size(state->window, static_cast<int>(spec.inner_size.width), static_cast<int>(spec.inner_size.height));
  apply_size_hints(state->window, spec);
  // Kept for set_size, which has to work out the size that GTK will really give.
  state->min_size = spec.min_inner_size;
  gtk_window_set_resizable(state->window, spec.resizable);
  gtk_window_set_decorated(state->window, spec.decorations);
  gtk_window_set_focus_on_map(state->window, spec.focused);
  if (spec.center) gtk_window_set_position(state->window, GTK_WIN_POS_CENTER);
  set_icon(state->window, core.context.default_window_icon);
  gtk_container_add(GTK_CONTAINER(state->window), GTK_WIDGET(state->view));
  // The order matters: the container took its own reference in the line above. Giving up the
  // state's reference first would free the view. From here on `state->view` is a plain pointer
  // that lasts as long as the window.
  g_object_unref(state->view);  // the window holds it now
  gtk_widget_show(GTK_WIDGET(state->view));
  // GTK remembers both requests until the window is shown, so it appears in that form from the
  // start.
  if (spec.maximized) gtk_window_maximize(state->window);
  if (spec.fullscreen) gtk_window_fullscreen(state->window);

  // The handlers get a plain pointer and own nothing. It stays valid because the registry entry
  // added below holds the state until on_destroy removes it.
  WindowState* raw = state.get();
  g_signal_connect(state->window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
  g_signal_connect(state->window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
  g_signal_connect(state->window, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(state->window, "destroy", G_CALLBACK(on_destroy), raw);
  connect_page_bridge(app, state);

  // Set before the load begins, together with the registry entry, so the window can already be
  // found by its label when its page starts to run.
  state->alive = true;
  {
    std::lock_guard lock(core.windows_mutex);
    core.windows.emplace(state->label, state);
  }
  request_load(*state, address_text(address));
  if (spec.visible) {
    gtk_widget_show(GTK_WIDGET(state->window));
    if (spec.focused) gtk_window_present(state->window);
  }
  // Done for a hidden window too, so that keys go to the page once the window is shown.
  if (spec.focused) gtk_widget_grab_focus(GTK_WIDGET(state->view));
  return Window(state);
}

}  // namespace

std::expected<Window, std::string> build_window_now(Application& app, WindowSpec spec) {
  auto state = make_window_view(app, spec);
  if (!state) return std::unexpected(state.error());
  return open_window_now(app, std::move(*state), spec, spec.address);
}

std::expected<PreparedWindow, std::string> Application::prepare_window(WindowSpec spec) {
  // GTK objects may be used on one thread only. Here the call fails on another thread instead of
  // being queued.
  if (!on_event_loop_thread()) return std::unexpected(std::string("a window is prepared on the event-loop thread only"));
  auto state = make_window_view(*this, spec);
  if (!state) return std::unexpected(state.error());
  // A message to the page starts the view's web process, which the first load then uses. Nothing
  // in the web process takes it up; it wakes no script.
  webkit_web_view_send_message_to_page((*state)->view, webkit_user_message_new(PROCESS_START_MESSAGE, nullptr),
                                       nullptr, nullptr, nullptr);
  return PreparedWindow(*this, std::move(*state), std::move(spec));
}

PreparedWindow::PreparedWindow(Application& app, std::shared_ptr<WindowState> state, WindowSpec spec)
    : app_(&app), state_(std::move(state)), spec_(std::move(spec)) {}

PreparedWindow::~PreparedWindow() {
  // Empty after open, which moved the state out; the view then belongs to the window or has
  // already been dropped.
  if (state_) drop_window_view(*state_);
}

std::expected<Window, std::string> PreparedWindow::open(WindowAddress address) && {
  // Taking the state out makes a second call fail, and keeps the destructor from destroying a view
  // that is now in a window. A failed open uses up the prepared window as well, since
  // open_window_now drops the view.
  auto state = std::move(state_);
  if (!state) return std::unexpected(std::string("the prepared window is already open"));
  // The address given here is loaded; the one in the stored description is not used.
  return open_window_now(*app_, std::move(state), spec_, address);
}

const std::string& Window::label() const { return state_->label; }
// Only a snapshot: the window may close right after the answer, so the operations test again for
// themselves.
bool Window::is_alive() const { return state_->alive; }

std::expected<void, std::string> Window::show() const {
  return window_op(state_, [](WindowState& s) { gtk_widget_show(GTK_WIDGET(s.window)); });
}
std::expected<void, std::string> Window::hide() const {
  return window_op(state_, [](WindowState& s) { gtk_widget_hide(GTK_WIDGET(s.window)); });
}
std::expected<void, std::string> Window::set_focus() const {
  return window_op(state_, [](WindowState& s) {
    // Presenting raises the window and asks for focus; the second call then moves the focus inside
    // it to the page.
    gtk_window_present(s.window);
    gtk_widget_grab_focus(GTK_WIDGET(s.view));
  });
}
std::expected<void, std::string> Window::maximize() const {
  return window_op(state_, [](WindowState& s) { gtk_window_maximize(s.window); });
}
std::expected<void, std::string> Window::unmaximize() const {
  return window_op(state_, [](WindowState& s) { gtk_window_unmaximize(s.window); });
}
std::expected<void, std::string> Window::set_fullscreen(bool on) const {
  return window_op(state_, [on](WindowState& s) { on ? gtk_window_fullscreen(s.window) : gtk_window_unfullscreen(s.window); });
}
std::expected<void, std::string> Window::set_size(LogicalSize inner) const {
  return window_op(state_, [inner](WindowState& s) {
    // Remembers the size that the window will end up with, not the one asked for, because
    // on_configure waits for an exact match. With a minimum of 400 by 300, a request for 200 by
    // 500 is stored as 400 by 500.
    s.requested_size = inner;
    if (s.min_size) {
      s.requested_size->width = std::max(inner.width, s.min_size->width);
      s.requested_size->height = std::max(inner.height, s.min_size->height);
    }
    gtk_window_resize(s.window, static_cast<int>(inner.width), static_cast<int>(inner.height));
  });
}
std::expected<void, std::string> Window::center() const { return window_op(state_, center_on_monitor); }
std::expected<void, std::string> Window::set_decorations(bool on) const {
  return window_op(state_, [on](WindowState& s) { gtk_window_set_decorated(s.window, on); });
}
std::expected<void, std::string> Window::set_title(std::string title) const {
  return window_op(state_, [title = std::move(title)](WindowState& s) { gtk_window_set_title(s.window, title.c_str()); });
}
std::expected<void, std::string> Window::close() const {
  // Always queued, also on the event-loop thread: a command that closes its own window still
  // answers from a live web view. As the close button does: a delete event, then destroy.
  if (!state_->alive) return std::unexpected(std::string(WINDOW_CLOSED));
  // The closure holds the state itself, since this handle may be gone by the time it runs.
  auto state = state_;
  if (!state->app->post_to_event_loop([state] {
        if (state->alive && state->window) gtk_window_close(state->window);
      }))
    return std::unexpected(std::string(EVENT_LOOP_GONE));
  return {};
}

std::expected<bool, std::string> Window::is_visible() const {
  return window_query<bool>(state_, [](WindowState& s) -> std::expected<bool, std::string> {
    return gtk_widget_get_visible(GTK_WIDGET(s.window)) != FALSE;
  });
}
std::expected<bool, std::string> Window::is_maximized() const {
  return window_query<bool>(state_, [](WindowState& s) -> std::expected<bool, std::string> {
    return gtk_window_is_maximized(s.window) != FALSE;
  });
}
std::expected<bool, std::string> Window::is_fullscreen() const {
  return window_query<bool>(state_, [](WindowState& s) -> std::expected<bool, std::string> {
    // GTK 3 has no getter for this as it has for maximized, so the flag is read from the
    // GdkWindow.
    return has_state(s, GDK_WINDOW_STATE_FULLSCREEN);
  });
}

std::expected<Url, std::string> Window::url() const {
  return window_query<Url>(state_, [](WindowState& s) -> std::expected<Url, std::string> {
    // Null until a first load has given the view an address. The text belongs to the view, so it
    // is parsed here on the loop thread and only the resulting Url leaves.
    const char* uri = webkit_web_view_get_uri(s.view);
    if (!uri) return std::unexpected(std::string("the web view has no address"));
    auto url = parse_url(uri);
    if (!url) return std::unexpected(fill("the web view's address does not parse: {}", {url.error().text}));
    return *url;
  });
}

std::expected<void, std::string> Window::navigate(const Url& url) const {
  // The address is turned into text before queuing, so the caller's Url need not outlive the call.
  return window_op(state_, [text = url.serialize()](WindowState& s) { request_load(s, text); });
}

std::expected<void, std::string> Window::clear_browsing_data() const {
  return window_op(state_, [](WindowState& s) {
    WebKitWebsiteDataManager* manager = core_of(*s.app).data_manager;
    // The zero time span means data of any age. With no callback, success tells only that the
    // request was accepted, not that the data is already gone.
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
  });
}

std::expected<void, std::string> Window::clear_browsing_data_and_load(const Url& url) const {
  // Carries what the callback needs across the asynchronous clearing. Holding the state keeps it
  // valid even if the window closes meanwhile.
  struct Pending {
    std::shared_ptr<WindowState> state;
    std::string uri;
  };
  return window_op(state_, [state = state_, uri = url.serialize()](WindowState& s) {
    auto* pending = new Pending{state, uri};
    // It captures nothing, so that it converts to the plain function pointer that the C interface
    // takes; its data comes through `data`.
    auto done = [](GObject* manager, GAsyncResult* result, gpointer data) {
      // Takes back ownership of the object made with new, so it is freed on each way out.
      std::unique_ptr<Pending> p(static_cast<Pending*>(data));
      (void)webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
      // The load starts only now, so the new page does not run while old data is still being
      // removed. It goes ahead even if the clearing failed, but not if the window has closed.
      if (p->state->alive && p->state->view) webkit_web_view_load_uri(p->state->view, p->uri.c_str());
    };
    webkit_website_data_manager_clear(core_of(*s.app).data_manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, done, pending);
  });
}

std::expected<void, std::string> Window::run_with_native_webview(std::move_only_function<void(WebKitWebView*)> fn) const {
  if (!state_->alive) return std::unexpected(std::string(WINDOW_CLOSED));
  // window_op takes a std::function, which must be copyable, and a move-only function is not. The
  // shared pointer makes the closure copyable while `fn` itself exists once. If the window closes
  // first, `fn` is never called.
  auto shared = std::make_shared<std::move_only_function<void(WebKitWebView*)>>(std::move(fn));
  return window_op(state_, [shared](WindowState& s) { (*shared)(s.view); });
}

std::expected<void, std::string> Window::on_window_event(std::function<void(WindowEvent)> listener) const {
  if (!state_->alive) return std::unexpected(std::string(WINDOW_CLOSED));
  auto state = state_;
  // The list is changed on the event-loop thread only, where notify reads it, so it needs no lock.
  // The listener misses events that come before this closure runs, and is dropped if the window
  // has closed by then.
  if (!state->app->post_to_event_loop([state, listener = std::move(listener)] {
        if (state->alive) state->listeners.push_back(listener);
      }))
    return std::unexpected(std::string(EVENT_LOOP_GONE));
  return {};
}

}  // namespace fw
