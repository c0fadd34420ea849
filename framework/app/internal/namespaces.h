// The framework's own command namespaces: "plugin:<namespace>|<command>" names, answered before
// the application's handler sees anything.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "framework/app/invoke.h"

namespace fw {

class Application;

// Given the call and the command part of its name; true when the namespace knows the command
// (and answered or took the call), false for "Command {} not found".
using NamespaceHandler = std::function<bool(Invoke& call, std::string_view command)>;

class NamespaceRegistry {
 public:
  void add(std::string name, NamespaceHandler handler) { handlers_[std::move(name)] = std::move(handler); }
  const NamespaceHandler* find(std::string_view name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, NamespaceHandler, std::less<>> handlers_;
};

// One register function per core namespace; `Builder::build` calls each of them.
// "plugin:event|listen", "|unlisten", "|emit", "|emit_to".
void register_event_namespace(NamespaceRegistry& registry, Application& app);

}  // namespace fw
