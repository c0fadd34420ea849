// The page's window commands. They run on the async runtime's workers; every window operation
// they issue is queued to the event loop in order, so a command answers once its operations are
// handed over, possibly before the window has changed.
#include "shell/windows/window_commands.h"

#include <utility>

#include "framework/app/application.h"
#include "shell/gate/panel_address.h"
#include "shell/windows/page_script.h"
#include "velmo/bridge_script.h"

namespace shell {

// Builds the start-up script and the spec of a window the page opens, and answers the two
// commands. Each command reads its arguments first and rejects with the first read error, then
// applies the rules from window_rules, and only after that operates on a window. Every path ends
// in one reject or one resolve. In velmo_open_window the address check hands back both parsed
// addresses: the target becomes the window's address, the panel goes into its script.
std::string opened_window_script(const fw::Url& panel, std::string_view bridge_script) {
  std::string script = "window.__QV_PANEL_URL=";
  script += quote_script_value(panel.serialize());
  script += ";\n";
  script += bridge_script;
  return script;
}

fw::WindowSpec opened_window_spec(OpenedWindow window, const fw::Url& panel,
                                  std::string_view bridge_script) {
  fw::WindowSpec spec;
  spec.label = std::move(window.label);
  spec.address = std::move(window.address);
  spec.title = window.title ? std::move(*window.title) : std::string(DEFAULT_OPENED_WINDOW_TITLE);
  // Each side is defaulted and clamped by itself: a width of 100 with no height gives 480 by 800.
  spec.inner_size = clamp_window_size(window.width, window.height, NEW_WINDOW_BOUNDS);
  spec.focused = true;
  spec.initialization_scripts.push_back(opened_window_script(panel, bridge_script));
  return spec;
}

void velmo_window_ctl(fw::Invoke& call) {
  auto window = call.calling_window();
  if (!window) return call.reject(std::move(window.error()));
  auto op_text = call.arg<std::string>("op");
  if (!op_text) return call.reject(std::move(op_text.error()));
  auto width = call.optional_arg<double>("width");
  if (!width) return call.reject(std::move(width.error()));
  auto height = call.optional_arg<double>("height");
  if (!height) return call.reject(std::move(height.error()));

  const auto op = parse_window_op(*op_text);
  if (!op) return call.reject(std::string(WINDOW_CTL_UNKNOWN_OP));
  // A "size" call without numbers sets 1280 by 800 rather than keeping the current size.
  auto done = run_window_op(*window, *op, clamp_window_size(*width, *height, RESIZE_BOUNDS));
  if (!done) return call.reject(std::move(done.error()));
  call.resolve(nullptr);
}

void velmo_open_window(fw::Invoke& call) {
  auto url = call.arg<std::string>("url");
  if (!url) return call.reject(std::move(url.error()));
  auto width = call.optional_arg<double>("width");
  if (!width) return call.reject(std::move(width.error()));
  auto height = call.optional_arg<double>("height");
  if (!height) return call.reject(std::move(height.error()));
  auto label_arg = call.optional_arg<std::string>("label");
  if (!label_arg) return call.reject(std::move(label_arg.error()));
  auto title = call.optional_arg<std::string>("title");
  if (!title) return call.reject(std::move(title.error()));

  auto address = check_open_address(panel_address(), *url);
  if (!address) return call.reject(std::string(address.error()));
  // Labels that differ only in dropped characters name the same window: "a b" and "ab" both become
  // "ab".
  std::string label = window_label(*label_arg);

  fw::Application& app = call.app();
  // The lookup comes after the address check, so a refused address does not even bring an existing
  // window forward.
  if (auto existing = app.get_window(label)) {
    // An existing window keeps its address, size and title: it is only brought forward.
    (void)existing->show();
    (void)existing->set_focus();
    return call.resolve(nullptr);
  }

  // Moving the target out leaves address->panel intact, since they are separate members.
  auto spec = opened_window_spec(
      {std::move(label), std::move(address->target), *width, *height, std::move(*title)},
      address->panel, velmo::BRIDGE_SCRIPT);
  auto built = app.build_window(std::move(spec));
  if (!built) return call.reject(std::move(built.error()));
  (void)built->set_focus();
  call.resolve(nullptr);
}

}  // namespace shell
