// Following a web view's main-frame document through the engine's load events.
#include "framework/app/document.h"

#include <webkit2/webkit2.h>

#include "framework/app/internal/core.h"
#include "framework/app/internal/document_tracker.h"

namespace fw {
namespace {

Document parse_document(const char* address) {
  if (!address) return nullptr;
  auto url = parse_url(address);
  if (!url) return nullptr;
  return std::make_shared<const DocumentAddress>(DocumentAddress{address, std::move(*url)});
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

}  // namespace

void DocumentTracker::load_requested(std::string_view address) { requested_ = std::string(address); }

void DocumentTracker::load_started() {
  requested_.reset();
  provisional_ = true;
}

void DocumentTracker::load_committed(const char* address) {
  provisional_ = false;
  // While a request of ours has not started, the engine names that request whatever committed.
  if (requested_ && address && *requested_ == address) {
    document_ = nullptr;
    return;
  }
  requested_.reset();
  document_ = parse_document(address);
}

void DocumentTracker::load_failed() { provisional_ = false; }

void DocumentTracker::address_changed(const char* address) {
  if (provisional_ || requested_ || !document_ || !address || document_->text == address) return;
  Document moved = parse_document(address);
  if (moved && same_origin(moved->url, document_->url)) document_ = std::move(moved);
}

void DocumentTracker::document_gone() {
  provisional_ = false;
  document_ = nullptr;
}

namespace {

DocumentTracker& tracker_of(gpointer data) { return *static_cast<DocumentTracker*>(data); }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) tracker_of(data).load_started();
  if (event == WEBKIT_LOAD_COMMITTED) tracker_of(data).load_committed(webkit_web_view_get_uri(view));
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError*, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) tracker_of(data).load_failed();
  return FALSE;  // the engine's own error page still shows
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  tracker_of(data).address_changed(webkit_web_view_get_uri(view));
}

void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  tracker_of(data).document_gone();
}

GQuark tracker_quark() {
  static const GQuark quark = g_quark_from_static_string("fw-main-document");
  return quark;
}

}  // namespace

DocumentTracker* track_main_document(WebKitWebView* view) {
  auto* tracker = new DocumentTracker;
  // The view owns the tracker, so the handlers below never outlive it.
  g_object_set_qdata_full(G_OBJECT(view), tracker_quark(), tracker,
                          [](gpointer p) { delete static_cast<DocumentTracker*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), tracker);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), tracker);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), tracker);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), tracker);
  return tracker;
}

void request_load(WindowState& window, const std::string& address) {
  if (window.document) window.document->load_requested(address);
  webkit_web_view_load_uri(window.view, address.c_str());
}

Document main_document(WebKitWebView* view) {
  if (!view) return nullptr;
  auto* tracker = static_cast<DocumentTracker*>(g_object_get_qdata(G_OBJECT(view), tracker_quark()));
  return tracker ? tracker->document() : nullptr;
}

}  // namespace fw
