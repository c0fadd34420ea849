// The application context: the program's built-in configuration, built once from constants.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/access_table.h"
#include "context/assets.h"
#include "context/manifests.h"
#include "framework/app/context.h"
#include "framework/app/package.h"

namespace ctx {

// The framework's page-isolation mode; pages reach the shell directly.
enum class IsolationMode { None };

// The settings the program itself settles; everything else keeps the framework's default.
struct ShellConfig {
  std::string product_name;
  std::optional<std::string> main_binary_name;  // none: the executable keeps its build name
  std::string version;
  std::string identifier;  // names the per-user data directory
  std::vector<std::string> windows;  // labels of windows the framework would build itself: none
  bool global_page_api = true;
  std::string page_api_global;  // the window property of the page API, which the bridge script calls
  // The framework makes no GTK application object at all, so every copy of the program is an
  // application of its own, and it serves no local files to pages: neither needs a setting.
  bool macos_private_api = false;
  bool tray_icon = false;
  std::optional<std::string> content_security_policy;  // none: the served pages carry no policy
  bool freeze_prototype = false;
  std::string frontend_dist;  // relative to the configuration's own place at build time
  bool packaging = true;
  std::vector<std::string> packaging_icons;  // in the build's desktop-icons folder
};

// The version and the package record are the framework's: it answers the identity queries from
// the record.
using fw::SemVer;
using fw::parse_semver;
using ShellPackage = fw::PackageInfo;

// The 32 × 32 straight-alpha RGBA window icon, embedded at build time.
extern const fw::WindowIcon DEFAULT_WINDOW_ICON;

// The whole record that start-up hands the framework.
struct ShellContext {
  ShellConfig config;
  std::shared_ptr<const EmbeddedAssetBox> assets;
  std::optional<fw::WindowIcon> default_window_icon;
  std::optional<fw::WindowIcon> app_icon;
  ShellPackage package;
  IsolationMode isolation = IsolationMode::None;
  ManifestMap manifests;
  std::shared_ptr<const CommandAccess> access;  // the table, the denied table, the flag
  // What the framework reads: the same configuration, icon, assets and access check.
  fw::AppContext framework;
};

// Builds the context, or says why it cannot be built; with the built-in data it always is.
// Start-up passes embedded_assets().
[[nodiscard]] std::expected<ShellContext, std::string> app_context(const EmbeddedAssetTable& assets);

}  // namespace ctx
