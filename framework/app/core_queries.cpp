// Identity and window queries that GTK answers at once; every one is about the calling window
// and changes nothing, so a page learns its own window's state without a shell command.
#include "framework/app/internal/core_queries.h"

#include <algorithm>

#include "framework/app/internal/core.h"

namespace fw {
namespace {

// Sizes and positions are in logical pixels, as GTK gives them; the page multiplies by
// "scale_factor" for device pixels.
nlohmann::json size_json(int width, int height) { return {{"height", height}, {"width", width}}; }
nlohmann::json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }

bool has_state(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & flag) != 0;
}

// The frame the window manager draws around the window, in root coordinates; the client area
// when the window is not mapped yet.
GdkRectangle frame_of(GtkWindow* window) {
  GdkRectangle frame{0, 0, 0, 0};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
    gdk_window_get_frame_extents(gdk, &frame);
  } else {
    gtk_window_get_size(window, &frame.width, &frame.height);
  }
  return frame;
}

std::optional<nlohmann::json> window_query(Application& app, GtkWindow* window, std::string_view command) {
  if (command == "title") {
    const char* title = gtk_window_get_title(window);
    return nlohmann::json(title ? title : "");
  }
  if (command == "inner_size") {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    return size_json(w, h);
  }
  if (command == "outer_size") {
    GdkRectangle f = frame_of(window);
    return size_json(f.width, f.height);
  }
  if (command == "inner_position") {
    int x = 0, y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_get_origin(gdk, &x, &y);
    return position_json(x, y);
  }
  if (command == "outer_position") {
    GdkRectangle f = frame_of(window);
    return position_json(f.x, f.y);
  }
  if (command == "scale_factor") return nlohmann::json(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  if (command == "is_maximized") return nlohmann::json(static_cast<bool>(gtk_window_is_maximized(window)));
  if (command == "is_fullscreen") return nlohmann::json(has_state(window, GDK_WINDOW_STATE_FULLSCREEN));
  if (command == "is_minimized") return nlohmann::json(has_state(window, GDK_WINDOW_STATE_ICONIFIED));
  if (command == "is_focused") return nlohmann::json(static_cast<bool>(gtk_window_is_active(window)));
  if (command == "is_decorated") return nlohmann::json(static_cast<bool>(gtk_window_get_decorated(window)));
  if (command == "is_resizable") return nlohmann::json(static_cast<bool>(gtk_window_get_resizable(window)));
  if (command == "is_visible") return nlohmann::json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window))));
  if (command == "get_all_windows") {
    std::vector<std::string> labels;
    for (const Window& w : app.windows()) labels.push_back(w.label());
    std::sort(labels.begin(), labels.end());
    return nlohmann::json(labels);
  }
  return std::nullopt;
}

}  // namespace

void register_app_namespace(NamespaceRegistry& registry, Application& app) {
  registry.add("app", [&app](Invoke& call, std::string_view command) {
    const AppContext& context = app.context();
    if (command == "name") {
      call.resolve(context.package.name);
    } else if (command == "version") {
      call.resolve(semver_text(context.package.version));
    } else if (command == "identifier") {
      call.resolve(context.config.identifier);
    } else {
      return false;
    }
    return true;
  });
}

void register_window_namespace(NamespaceRegistry& registry, Application& app) {
  registry.add("window", [&app](Invoke& call, std::string_view command) {
    auto window = call.calling_window();
    if (!window) {
      call.reject(window.error());
      return true;
    }
    GtkWindow* gtk = state_of(*window)->window;
    if (gtk == nullptr) {
      call.reject(std::string(WINDOW_CLOSED));
      return true;
    }
    auto answer = window_query(app, gtk, command);
    if (!answer) return false;
    call.resolve(std::move(*answer));
    return true;
  });
}

}  // namespace fw
