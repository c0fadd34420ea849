// The gate and readiness commands, the own-page check, and the second instance of the program.
#include "shell/gate/own_page.h"

#include "framework/process/process.h"
#include "velmo/build_settings.h"

namespace shell {
namespace {

constexpr std::string_view GATE_REFUSED = "gate: not the application's own page";
constexpr std::string_view READY_REFUSED = "ready: not the application's own page";
constexpr std::string_view NO_PANEL_ADDRESS = "velmo_open_app_window: no panel address";
constexpr std::string_view BAD_ADDRESS = "bad address";
constexpr std::string_view FOREIGN_HOST = "foreign host refused";

// The calling window when it is the own page; else the call is answered with `refusal`.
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
  return *window;
}

}  // namespace

bool panel_page_rule(std::string_view label, const fw::Url* document, const std::optional<fw::Url>& panel) {
  if (!panel || !document) return false;
  return document->scheme() == "https" && document->host() == panel->host() && label == "main";
}

const std::optional<fw::Url>& panel_address() {
  static const std::optional<fw::Url> panel = [] {
    auto url = fw::parse_url(velmo::PANEL_URL);
    return url ? std::optional<fw::Url>(std::move(*url)) : std::nullopt;
  }();
  return panel;
}

bool is_panel_page(const fw::Invoke& call) {
  const fw::Document& document = call.caller_document();
  return panel_page_rule(call.window_label(), document ? &document->url : nullptr, panel_address());
}

std::expected<std::string, std::string> second_instance_address(std::string_view url, std::string_view panel_url) {
  auto panel = fw::parse_url(panel_url);
  if (!panel) return std::unexpected(std::string(NO_PANEL_ADDRESS));
  auto address = fw::parse_url(url);
  if (!address) return std::unexpected(std::string(BAD_ADDRESS));
  if (address->scheme() != "https" || !address->host() || address->host() != panel->host())
    return std::unexpected(std::string(FOREIGN_HOST));
  return address->serialize();
}

void velmo_gate_open(fw::Invoke& call) {
  auto window = own_page_window(call, GATE_REFUSED);
  if (!window) return;
  // Shown only: the page decides when to take the focus.
  if (auto shown = window->show(); !shown) return call.reject(shown.error());
  call.resolve(nullptr);
}

void velmo_app_ready(fw::Invoke& call) {
  if (own_page_window(call, READY_REFUSED)) call.resolve(nullptr);
}

void velmo_open_app_window(fw::Invoke& call) {
  auto url = call.arg<std::string>("url");
  if (!url) return call.reject(url.error());
  auto address = second_instance_address(*url, velmo::PANEL_URL);
  if (!address) return call.reject(address.error());
  auto exe = fw::current_exe_path();
  if (!exe) return call.reject(exe.error().text);
  // The child's own start-up checks the address again; it gets the normalised form, never the page's text.
  if (auto started = fw::spawn_process(fw::ProcessCommand{*exe, {*address}}); !started)
    return call.reject(started.error().text);
  call.resolve(nullptr);
}

}  // namespace shell
