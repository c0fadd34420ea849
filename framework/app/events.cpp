// The `event` namespace: pages register listeners here, and may emit events to the others.
#include "framework/app/internal/core.h"

namespace fw {

void register_event_namespace(NamespaceRegistry& registry, Application& app) {
  registry.add("event", [&app](Invoke& call, std::string_view command) {
    auto window = call.calling_window();
    if (!window) {
      call.reject(window.error());
      return true;
    }
    WindowState& state = *state_of(*window);
    if (command == "listen") {
      auto event = call.arg<std::string>("event");
      auto id = call.arg<std::uint64_t>("handler");
      if (!event) return call.reject(event.error()), true;
      if (!id) return call.reject(id.error()), true;
      state.page_listeners[*event].insert(*id);
      call.resolve(*id);
    } else if (command == "unlisten") {
      auto event = call.arg<std::string>("event");
      auto id = call.arg<std::uint64_t>("eventId");
      if (!event) return call.reject(event.error()), true;
      if (!id) return call.reject(id.error()), true;
      if (auto it = state.page_listeners.find(*event); it != state.page_listeners.end()) it->second.erase(*id);
      call.resolve(nullptr);
    } else if (command == "emit" || command == "emit_to") {
      std::optional<std::string> target;
      if (command == "emit_to") {
        auto t = call.arg<std::string>("target");
        if (!t) return call.reject(t.error()), true;
        target = *t;
      }
      auto event = call.arg<std::string>("event");
      if (!event) return call.reject(event.error()), true;
      auto payload = call.optional_arg<nlohmann::json>("payload");
      if (!payload) return call.reject(payload.error()), true;
      nlohmann::json value = payload->value_or(nullptr);
      if (target)
        app.emit_page_event_to(std::move(*target), std::move(*event), std::move(value));
      else
        app.emit_page_event(std::move(*event), std::move(value));
      call.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace fw
