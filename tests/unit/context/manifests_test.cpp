// The permission manifests: the vocabulary behind the access table.
#include "context/manifests.h"

#include <gtest/gtest.h>

namespace ctx {
namespace {

TEST(PermissionManifests, NamespacesInKeyOrderWithTheirCounts) {
  struct Row {
    std::string key;
    std::size_t permissions;
    std::optional<std::size_t> group_members;
  };
  const std::vector<Row> expected = {
      {"__app-acl__", 40, std::nullopt}, {"core", 0, 9},          {"core:app", 30, 8},
      {"core:event", 8, 4},              {"core:image", 10, 5},   {"core:menu", 44, 22},
      {"core:path", 16, 8},              {"core:resources", 2, 1}, {"core:tray", 24, 12},
      {"core:webview", 36, 4},           {"core:window", 156, 28},
  };
  const ManifestMap manifests = permission_manifests();
  ASSERT_EQ(manifests.size(), expected.size());
  std::size_t permissions = 0;
  std::size_t core_members = 0;
  auto it = manifests.begin();
  for (const Row& row : expected) {
    SCOPED_TRACE(row.key);
    ASSERT_EQ(it->first, row.key);
    const PermissionManifest& m = it->second;
    EXPECT_EQ(m.permissions.size(), row.permissions);
    ASSERT_EQ(m.default_group.has_value(), row.group_members.has_value());
    if (m.default_group) {
      EXPECT_EQ(m.default_group->permissions.size(), *row.group_members);
      EXPECT_EQ(m.default_group->identifier, "default");
      EXPECT_EQ(m.default_group->description, "");
      if (row.key != "core") core_members += m.default_group->permissions.size();
    }
    EXPECT_TRUE(m.groups.empty());
    EXPECT_FALSE(m.global_scope_schema.has_value());
    permissions += m.permissions.size();
    ++it;
  }
  EXPECT_EQ(permissions, 366u);
  EXPECT_EQ(core_members, 92u);
}

TEST(PermissionManifests, EachCommandHasOneAllowAndOneDenyTwin) {
  for (const auto& [key, manifest] : permission_manifests()) {
    SCOPED_TRACE(key);
    std::map<std::string, int> allowed;
    std::map<std::string, int> denied;
    for (const auto& [id, p] : manifest.permissions) {
      SCOPED_TRACE(id);
      EXPECT_EQ(p.identifier, id);
      EXPECT_EQ(p.commands_allowed.size() + p.commands_denied.size(), 1u);
      EXPECT_FALSE(p.version || p.description || p.scope_allowed || p.scope_denied || p.platforms);
      if (!p.commands_allowed.empty()) {
        EXPECT_EQ(id, allow_permission(p.commands_allowed[0]));
        ++allowed[p.commands_allowed[0]];
      } else {
        EXPECT_EQ(id, deny_permission(p.commands_denied[0]));
        ++denied[p.commands_denied[0]];
      }
    }
    EXPECT_EQ(allowed, denied);
    for (const auto& [command, n] : allowed) EXPECT_EQ(n, 1) << command;
  }
}

TEST(PermissionManifests, PermissionNamesTurnUnderscoresIntoDashes) {
  EXPECT_EQ(allow_permission("velmo_signin_forget_here"), "allow-velmo-signin-forget-here");
  EXPECT_EQ(deny_permission("velmo_window_ctl"), "deny-velmo-window-ctl");
  EXPECT_EQ(allow_permission("close"), "allow-close");
}

TEST(PermissionManifests, DefaultGroupsKeepTheirStoredOrder) {
  const ManifestMap manifests = permission_manifests();
  const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", allow_permission(FRAMEWORK_VERSION_COMMAND), "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image", {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
        "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
  };
  for (const auto& [key, members] : groups) {
    SCOPED_TRACE(key);
    EXPECT_EQ(manifests.at(key).default_group->permissions, members);
  }
  // The menu, tray and window groups: ends and a middle member of the stored order.
  const auto& menu = manifests.at("core:menu").default_group->permissions;
  EXPECT_EQ(menu.front(), "allow-new");
  EXPECT_EQ(menu[17], "allow-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(menu.back(), "allow-set-icon");
  const auto& tray = manifests.at("core:tray").default_group->permissions;
  EXPECT_EQ(tray.front(), "allow-new");
  EXPECT_EQ(tray.back(), "allow-set-show-menu-on-left-click");
  const auto& window = manifests.at("core:window").default_group->permissions;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window[17], "allow-title");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
}

TEST(PermissionManifests, EveryGroupMemberNamesAPermissionOfItsNamespace) {
  const ManifestMap manifests = permission_manifests();
  for (const auto& [key, manifest] : manifests) {
    if (!manifest.default_group || key == "core") continue;
    for (const std::string& member : manifest.default_group->permissions) {
      EXPECT_TRUE(manifest.permissions.contains(member)) << key << " " << member;
      EXPECT_TRUE(member.starts_with("allow-")) << key << " " << member;
    }
  }
  for (const std::string& group : manifests.at("core").default_group->permissions) {
    const std::string ns = group.substr(0, group.rfind(':'));
    ASSERT_TRUE(manifests.contains(ns)) << group;
    EXPECT_TRUE(manifests.at(ns).default_group.has_value()) << group;
  }
}

TEST(PermissionManifests, TheFrameworkVersionQuerySortsBetweenItsNeighbours) {
  const ManifestMap manifests = permission_manifests();
  const auto& app = manifests.at("core:app").permissions;
  std::vector<std::string> allows;
  for (const auto& [id, p] : app) {
    if (!p.commands_allowed.empty()) allows.push_back(p.commands_allowed[0]);
  }
  auto at = std::find(allows.begin(), allows.end(), FRAMEWORK_VERSION_COMMAND);
  ASSERT_NE(at, allows.end());
  ASSERT_TRUE(at != allows.begin() && at + 1 != allows.end());
  EXPECT_EQ(*(at - 1), "supports_multiple_windows");
  EXPECT_EQ(*(at + 1), "version");
}

}  // namespace
}  // namespace ctx
