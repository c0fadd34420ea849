// WebRTC, media streams and the permission requests of the main window's web view.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace shell {

using PermissionHost = std::optional<std::string>;

// The host test: only a present current host equal byte for byte to a present permission host.
bool is_permission_host(const std::optional<std::string>& current_host, const PermissionHost& host);

void enable_webrtc_and_media(WebKitWebView* view);
void connect_permission_request(WebKitWebView* view, PermissionHost host);
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer host);
void drop_permission_host(gpointer host, GClosure* closure);

}  // namespace shell
