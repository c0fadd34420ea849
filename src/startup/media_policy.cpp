// WebRTC and media streams on, and location and media capture granted only on the start host.
#include "shell/startup/media_policy.h"

#include "framework/app/document.h"
#include "framework/url/url.h"

namespace shell {
namespace {

// The host of the document the view shows; not of an address it is only loading, since until that
// commits the old document is still the one that asks.
std::optional<std::string> current_host(WebKitWebView* view) {
  fw::Document document = fw::main_document(view);
  if (!document) return std::nullopt;
  return fw::url_host(document->url);
}

}  // namespace

bool is_permission_host(const std::optional<std::string>& current_host, const PermissionHost& host) {
  return current_host && host && *current_host == *host;
}

void enable_webrtc_and_media(WebKitWebView* view) {
  if (WebKitSettings* settings = webkit_web_view_get_settings(view)) {  // owned by the view
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
  }
}

void connect_permission_request(WebKitWebView* view, PermissionHost host) {
  // The connection owns this copy; GLib frees it with the connection.
  auto* copy = new PermissionHost(std::move(host));
  g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request), copy, drop_permission_host,
                        GConnectFlags(0));
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  const auto& host = *static_cast<const PermissionHost*>(data);
  // The top-level address decides, not the frame that asked.
  const bool own_host = is_permission_host(current_host(view), host);
  GType type = G_TYPE_FROM_INSTANCE(request);
  const bool grantable = g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
                         g_type_is_a(type, webkit_user_media_permission_request_get_type());
  if (own_host && grantable)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;  // decided here, never shown to the user
}

void drop_permission_host(gpointer host, GClosure*) { delete static_cast<PermissionHost*>(host); }

}  // namespace shell
