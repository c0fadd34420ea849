// Which windows and origins may call which command: the resolved form of the shell's capability.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/manifests.h"
#include "context/url_pattern.h"
#include "context/wildcard.h"
#include "framework/app/context.h"

namespace ctx {

struct CapabilitySet {
  std::vector<std::string> window_label_patterns;
  std::vector<std::string> webview_label_patterns;
  bool local = true;
  std::vector<std::string> remote_origins;
  std::vector<std::string> permissions;  // unqualified: the shell's namespace
};

// The shell's one capability, with the platform hosts of this build.
[[nodiscard]] CapabilitySet shell_capability();

struct LocalOrigin {};
struct RemoteOrigin {
  UrlPattern pattern;  // keeps its source text
};
using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
  GrantOrigin origin;
  std::vector<WildcardPattern> window_labels;
  std::vector<WildcardPattern> webview_labels;
  std::optional<std::uint64_t> scope;
};

// Ordered by name in ascending byte order.
using CommandAccessTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The table key of a command: the shell's by name, a framework one as "plugin:ns|command".
[[nodiscard]] std::string command_key(std::string_view manifest_key, std::string_view command);

// Every command that the capability's permissions allow, each with one grant per origin;
// an unknown permission or a pattern that does not compile is an error.
[[nodiscard]] std::expected<CommandAccessTable, std::string> resolve_capability(const CapabilitySet& capability,
                                                                                const ManifestMap& manifests);

// The command's grants that fit the caller, in table order; empty when none does.
[[nodiscard]] std::vector<const CommandGrant*> resolve_command_access(const CommandAccessTable& table,
                                                                      std::string_view command,
                                                                      std::string_view window_label,
                                                                      std::string_view webview_label,
                                                                      const fw::CallOrigin& origin);

// What the framework consults on every page command. A command whose denied grants fit the
// caller is refused whatever its grants; the shell denies none, and holds no scopes.
class CommandAccess final : public fw::AccessPolicy {
 public:
  CommandAccess(CommandAccessTable table, bool app_permissions_defined, CommandAccessTable denied = {})
      : table_(std::move(table)), denied_(std::move(denied)), app_permissions_defined_(app_permissions_defined) {}

  // One web view per window here, so the web view's label is the window's.
  bool allows(std::string_view command, const fw::CallOrigin& origin, std::string_view window_label) const override;

  const CommandAccessTable& table() const { return table_; }
  const CommandAccessTable& denied() const { return denied_; }
  const std::map<std::uint64_t, nlohmann::json>& command_scopes() const { return command_scopes_; }
  const std::map<std::string, nlohmann::json, std::less<>>& global_scopes() const { return global_scopes_; }
  bool app_permissions_defined() const { return app_permissions_defined_; }

 private:
  CommandAccessTable table_;
  CommandAccessTable denied_;
  std::map<std::uint64_t, nlohmann::json> command_scopes_;
  std::map<std::string, nlohmann::json, std::less<>> global_scopes_;
  bool app_permissions_defined_;
};

}  // namespace ctx
