// What an application hands the framework at build time: configuration, icon, assets, access policy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app/package.h"

namespace fw {

// The framework makes no GTK application object, so every copy of a program is an application of
// its own; and it serves pages only from the context's assets, never local files.
struct AppConfig {
  std::string identifier;  // names the per-user data and cache directories
  bool global_page_api = true;  // inject the global page API object into every web view
  std::string page_api_global;  // the window property it is defined as
  // Sent as the Content-Security-Policy header of every page served from the assets.
  std::optional<std::string> content_security_policy;
  // Freeze Object.prototype in every web view's top frame before any other script runs.
  bool freeze_prototype = false;
};

// A window icon: width × height pixels of straight-alpha RGBA, row by row.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

// The pages served on the framework's asset scheme.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The decompressed bytes of the asset at `path` ("/index.html"), or none.
  virtual std::optional<std::vector<std::uint8_t>> load(std::string_view path) const = 0;
};

class Url;

// Where a page command comes from.
struct CallOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string url;  // the address of the calling document (Remote)
  const Url* parsed = nullptr;  // `url` parsed already, when the caller has it; else it is parsed here
};

// Decides, for every page command, whether the calling window and origin may call it.
class AccessPolicy {
 public:
  virtual ~AccessPolicy() = default;
  virtual bool allows(std::string_view command, const CallOrigin& origin,
                      std::string_view window_label) const = 0;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;  // the name and version of the identity queries
  std::optional<WindowIcon> default_window_icon;
  std::shared_ptr<const AssetSource> assets;
  // None: every command is admitted.
  std::shared_ptr<const AccessPolicy> access;
};

}  // namespace fw
