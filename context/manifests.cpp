// The eleven permission manifests, as constant data.
#include "context/manifests.h"

#include <array>
#include <span>

namespace ctx {
namespace {

struct NamespaceData {
  std::string_view key;
  std::span<const std::string_view> commands;       // byte order
  std::span<const std::string_view> default_group;  // stored order; empty span with has_group
  bool has_default_group;
};

using namespace std::string_view_literals;

constexpr std::array APP_COMMANDS = {
    "pexa_devtools"sv,        "pexa_private_window"sv,  "pexa_set_options"sv,     "tts_available"sv,
    "tts_speak"sv,            "tts_stop"sv,             "velmo_app_ready"sv,      "velmo_gate_open"sv,
    "velmo_gate_show"sv,      "velmo_open_app_window"sv, "velmo_open_window"sv,   "velmo_signin_forget"sv,
    "velmo_signin_forget_here"sv, "velmo_signin_mint"sv, "velmo_signin_share"sv,  "velmo_signin_state"sv,
    "velmo_update_begin"sv,   "velmo_update_chunk"sv,   "velmo_update_install"sv, "velmo_window_ctl"sv,
};

// The core group names the other namespaces' default groups, qualified.
constexpr std::array CORE_GROUP = {
    "core:path:default"sv, "core:event:default"sv, "core:window:default"sv,
    "core:webview:default"sv, "core:app:default"sv, "core:image:default"sv,
    "core:resources:default"sv, "core:menu:default"sv, "core:tray:default"sv,
};

constexpr std::array CORE_APP_COMMANDS = {
    "app_hide"sv, "app_show"sv, "bundle_type"sv, "default_window_icon"sv, "fetch_data_store_identifiers"sv,
    "identifier"sv, "name"sv, "register_listener"sv, "remove_data_store"sv, "remove_listener"sv,
    "set_app_theme"sv, "set_dock_visibility"sv, "supports_multiple_windows"sv, FRAMEWORK_VERSION_COMMAND,
    "version"sv,
};
constexpr std::array CORE_APP_GROUP = {
    "version"sv, "name"sv, FRAMEWORK_VERSION_COMMAND, "identifier"sv, "bundle_type"sv,
    "register_listener"sv, "remove_listener"sv, "supports_multiple_windows"sv,
};

constexpr std::array CORE_EVENT_COMMANDS = {"emit"sv, "emit_to"sv, "listen"sv, "unlisten"sv};
constexpr std::array CORE_EVENT_GROUP = {"listen"sv, "unlisten"sv, "emit"sv, "emit_to"sv};

constexpr std::array CORE_IMAGE_COMMANDS = {"from_bytes"sv, "from_path"sv, "new"sv, "rgba"sv, "size"sv};
constexpr std::array CORE_IMAGE_GROUP = {"new"sv, "from_bytes"sv, "from_path"sv, "rgba"sv, "size"sv};

constexpr std::array CORE_MENU_COMMANDS = {
    "append"sv, "create_default"sv, "get"sv, "insert"sv, "is_checked"sv, "is_enabled"sv, "items"sv, "new"sv,
    "popup"sv, "prepend"sv, "remove"sv, "remove_at"sv, "set_accelerator"sv, "set_as_app_menu"sv,
    "set_as_help_menu_for_nsapp"sv, "set_as_window_menu"sv, "set_as_windows_menu_for_nsapp"sv,
    "set_checked"sv, "set_enabled"sv, "set_icon"sv, "set_text"sv, "text"sv,
};
constexpr std::array CORE_MENU_GROUP = {
    "new"sv, "append"sv, "prepend"sv, "insert"sv, "remove"sv, "remove_at"sv, "items"sv, "get"sv,
    "popup"sv, "create_default"sv, "set_as_app_menu"sv, "set_as_window_menu"sv, "text"sv, "set_text"sv,
    "is_enabled"sv, "set_enabled"sv, "set_accelerator"sv, "set_as_windows_menu_for_nsapp"sv,
    "set_as_help_menu_for_nsapp"sv, "is_checked"sv, "set_checked"sv, "set_icon"sv,
};

constexpr std::array CORE_PATH_COMMANDS = {
    "basename"sv, "dirname"sv, "extname"sv, "is_absolute"sv, "join"sv, "normalize"sv, "resolve"sv,
    "resolve_directory"sv,
};
constexpr std::array CORE_PATH_GROUP = {
    "resolve_directory"sv, "resolve"sv, "normalize"sv, "join"sv, "dirname"sv, "extname"sv, "basename"sv,
    "is_absolute"sv,
};

constexpr std::array CORE_RESOURCES_COMMANDS = {"close"sv};

constexpr std::array CORE_TRAY_COMMANDS = {
    "get_by_id"sv, "new"sv, "remove_by_id"sv, "set_icon"sv, "set_icon_as_template"sv,
    "set_icon_with_as_template"sv, "set_menu"sv, "set_show_menu_on_left_click"sv, "set_temp_dir_path"sv,
    "set_title"sv, "set_tooltip"sv, "set_visible"sv,
};
constexpr std::array CORE_TRAY_GROUP = {
    "new"sv, "get_by_id"sv, "remove_by_id"sv, "set_icon"sv, "set_menu"sv, "set_tooltip"sv, "set_title"sv,
    "set_visible"sv, "set_temp_dir_path"sv, "set_icon_as_template"sv, "set_icon_with_as_template"sv,
    "set_show_menu_on_left_click"sv,
};

constexpr std::array CORE_WEBVIEW_COMMANDS = {
    "clear_all_browsing_data"sv, "create_webview"sv, "create_webview_window"sv, "get_all_webviews"sv,
    "internal_toggle_devtools"sv, "print"sv, "reparent"sv, "set_webview_auto_resize"sv,
    "set_webview_background_color"sv, "set_webview_focus"sv, "set_webview_position"sv,
    "set_webview_size"sv, "set_webview_zoom"sv, "webview_close"sv, "webview_hide"sv,
    "webview_position"sv, "webview_show"sv, "webview_size"sv,
};
constexpr std::array CORE_WEBVIEW_GROUP = {
    "get_all_webviews"sv, "webview_position"sv, "webview_size"sv, "internal_toggle_devtools"sv,
};

constexpr std::array CORE_WINDOW_COMMANDS = {
    "activity_name"sv, "available_monitors"sv, "center"sv, "close"sv, "create"sv, "current_monitor"sv,
    "cursor_position"sv, "destroy"sv, "get_all_windows"sv, "hide"sv, "inner_position"sv, "inner_size"sv,
    "internal_toggle_maximize"sv, "is_always_on_top"sv, "is_closable"sv, "is_decorated"sv, "is_enabled"sv,
    "is_focused"sv, "is_fullscreen"sv, "is_maximizable"sv, "is_maximized"sv, "is_minimizable"sv,
    "is_minimized"sv, "is_resizable"sv, "is_visible"sv, "maximize"sv, "minimize"sv, "monitor_from_point"sv,
    "outer_position"sv, "outer_size"sv, "primary_monitor"sv, "request_user_attention"sv, "scale_factor"sv,
    "scene_identifier"sv, "set_always_on_bottom"sv, "set_always_on_top"sv, "set_background_color"sv,
    "set_badge_count"sv, "set_badge_label"sv, "set_closable"sv, "set_content_protected"sv,
    "set_cursor_grab"sv, "set_cursor_icon"sv, "set_cursor_position"sv, "set_cursor_visible"sv,
    "set_decorations"sv, "set_effects"sv, "set_enabled"sv, "set_focus"sv, "set_focusable"sv,
    "set_fullscreen"sv, "set_icon"sv, "set_ignore_cursor_events"sv, "set_max_size"sv, "set_maximizable"sv,
    "set_min_size"sv, "set_minimizable"sv, "set_overlay_icon"sv, "set_position"sv, "set_progress_bar"sv,
    "set_resizable"sv, "set_shadow"sv, "set_simple_fullscreen"sv, "set_size"sv, "set_size_constraints"sv,
    "set_skip_taskbar"sv, "set_theme"sv, "set_title"sv, "set_title_bar_style"sv,
    "set_visible_on_all_workspaces"sv, "show"sv, "start_dragging"sv, "start_resize_dragging"sv, "theme"sv,
    "title"sv, "toggle_maximize"sv, "unmaximize"sv, "unminimize"sv,
};
constexpr std::array CORE_WINDOW_GROUP = {
    "get_all_windows"sv, "scale_factor"sv, "inner_position"sv, "outer_position"sv, "inner_size"sv,
    "outer_size"sv, "is_fullscreen"sv, "is_minimized"sv, "is_maximized"sv, "is_focused"sv,
    "is_decorated"sv, "is_resizable"sv, "is_maximizable"sv, "is_minimizable"sv, "is_closable"sv,
    "is_visible"sv, "is_enabled"sv, "title"sv, "current_monitor"sv, "primary_monitor"sv,
    "monitor_from_point"sv, "available_monitors"sv, "cursor_position"sv, "theme"sv, "is_always_on_top"sv,
    "activity_name"sv, "scene_identifier"sv, "internal_toggle_maximize"sv,
};

// Members of a namespace's own default group are commands; the core group's are group names.
const std::array<NamespaceData, 11> NAMESPACES = {{
    {APP_NAMESPACE, APP_COMMANDS, {}, false},
    {"core", {}, CORE_GROUP, true},
    {"core:app", CORE_APP_COMMANDS, CORE_APP_GROUP, true},
    {"core:event", CORE_EVENT_COMMANDS, CORE_EVENT_GROUP, true},
    {"core:image", CORE_IMAGE_COMMANDS, CORE_IMAGE_GROUP, true},
    {"core:menu", CORE_MENU_COMMANDS, CORE_MENU_GROUP, true},
    {"core:path", CORE_PATH_COMMANDS, CORE_PATH_GROUP, true},
    {"core:resources", CORE_RESOURCES_COMMANDS, CORE_RESOURCES_COMMANDS, true},
    {"core:tray", CORE_TRAY_COMMANDS, CORE_TRAY_GROUP, true},
    {"core:webview", CORE_WEBVIEW_COMMANDS, CORE_WEBVIEW_GROUP, true},
    {"core:window", CORE_WINDOW_COMMANDS, CORE_WINDOW_GROUP, true},
}};

std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

}  // namespace

std::span<const std::string_view> shell_commands() { return APP_COMMANDS; }

std::string allow_permission(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_permission(std::string_view command) { return "deny-" + dashed(command); }

ManifestMap permission_manifests() {
  ManifestMap manifests;
  for (const NamespaceData& ns : NAMESPACES) {
    PermissionManifest manifest;
    for (std::string_view command : ns.commands) {
      CommandPermission allow{.identifier = allow_permission(command), .commands_allowed = {std::string(command)}};
      manifest.permissions.emplace(allow.identifier, std::move(allow));
      CommandPermission deny{.identifier = deny_permission(command), .commands_denied = {std::string(command)}};
      manifest.permissions.emplace(deny.identifier, std::move(deny));
    }
    if (ns.has_default_group) {
      PermissionGroup group{.identifier = std::string(DEFAULT_GROUP)};
      const bool core = ns.key == "core";
      for (std::string_view member : ns.default_group) {
        group.permissions.push_back(core ? std::string(member) : allow_permission(member));
      }
      manifest.default_group = std::move(group);
    }
    manifests.emplace(std::string(ns.key), std::move(manifest));
  }
  return manifests;
}

}  // namespace ctx
