// The gate and readiness commands, both only for the own page.
#include "shell/gate/gate_commands.h"

#include "shell/gate/own_page.h"

namespace shell {
namespace {

constexpr std::string_view GATE_REFUSED = "gate: not the application's own page";
constexpr std::string_view READY_REFUSED = "ready: not the application's own page";

}  // namespace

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

}  // namespace shell
