// The own-page rule and the calling window it admits.
#include "shell/gate/own_page.h"

namespace shell {

bool panel_page_rule(std::string_view label, const fw::Url* document, const std::optional<fw::Url>& panel) {
  if (!panel || !document) return false;
  return is_https_on_panel_host(*document, *panel) && label == "main";
}

bool is_panel_page(const fw::Invoke& call) {
  const fw::Document& document = call.caller_document();
  return panel_page_rule(call.window_label(), document ? &document->url : nullptr, panel_address());
}

std::optional<fw::Window> own_page_window(fw::Invoke& call, std::string_view refusal) {
  auto window = call.calling_window();
  if (!window) {
    call.reject(window.error());
    return std::nullopt;
  }
  if (!is_panel_page(call)) {
    call.reject(std::string(refusal));
    return std::nullopt;
  }
  return std::move(*window);
}

}  // namespace shell
