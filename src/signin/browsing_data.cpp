// Clearing website data before a reload, in that order.
#include "shell/signin/browsing_data.h"

#include <memory>

#include <webkit2/webkit2.h>

namespace shell {
namespace {

struct PendingLoad {
  fw::Window window;
  fw::Url url;
};

void on_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingLoad> load(static_cast<PendingLoad*>(data));
  // A failed clear still reloads: the page then shows whatever session is left, as without us.
  (void)webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
  // Through the handle, which knows whether the window was closed meanwhile.
  (void)load->window.navigate(load->url);
}

}  // namespace

std::expected<void, std::string> clear_data_then_load(const fw::Window& window, const fw::Url& url) {
  return window.run_with_native_webview([window, url](WebKitWebView* view) {
    // The clear is asynchronous; a load issued beside it could still send the old cookies.
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(view);
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared,
                                      new PendingLoad{window, url});
  });
}

}  // namespace shell
