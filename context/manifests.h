// The permission vocabulary of the shell's command namespace and of the framework's core ones.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ctx {

// The framework's fixed key for the application's own commands.
inline constexpr std::string_view APP_NAMESPACE = "__app-acl__";
inline constexpr std::string_view DEFAULT_GROUP = "default";
// The framework's own version query in its app namespace (the name is ours).
inline constexpr std::string_view FRAMEWORK_VERSION_COMMAND = "toolkit_version";

struct CommandPermission {
  std::optional<std::uint64_t> version;
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allowed;
  std::optional<std::vector<nlohmann::json>> scope_denied;
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // in their stored order
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, CommandPermission, std::less<>> permissions;
  std::map<std::string, PermissionGroup, std::less<>> groups;
  std::optional<nlohmann::json> global_scope_schema;
};

using ManifestMap = std::map<std::string, PermissionManifest, std::less<>>;

// "allow-" / "deny-" and the command with each "_" turned into "-".
[[nodiscard]] std::string allow_permission(std::string_view command);
[[nodiscard]] std::string deny_permission(std::string_view command);

// The shell's own commands, in byte order.
[[nodiscard]] std::span<const std::string_view> shell_commands();

// The eleven manifests of this build.
[[nodiscard]] ManifestMap permission_manifests();

}  // namespace ctx
