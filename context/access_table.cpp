// Resolving the shell's capability into the command access table, and checking a caller against it.
#include "context/access_table.h"

#include "velmo/build_settings.h"

namespace ctx {
namespace {

constexpr std::string_view FRAMEWORK_COMMAND_PREFIX = "plugin:";
constexpr std::string_view CORE_PREFIX = "core:";
// A group may name groups; deeper than this is a loop in the data.
constexpr int MAX_GROUP_DEPTH = 8;

// Walks permissions depth first and collects command keys, repeats included. The first failure
// sets error and unwinds the whole walk; keys gathered until then stay, so a caller must check the
// result before using them.
struct Resolver {
  const ManifestMap& manifests;
  std::vector<std::string> keys;  // table keys of the allowed commands
  std::string error;

  bool grant(std::string_view permission, std::string_view in_namespace, int depth) {
    if (depth > MAX_GROUP_DEPTH) return fail("permission groups nest too deep at ", permission);
    std::string_view ns = in_namespace;
    std::string_view name = permission;
    // The last colon splits the text, since a namespace can hold colons itself: "core:window:x"
    // gives "core:window" and "x". Without a colon the name belongs to in_namespace.
    if (std::size_t colon = permission.rfind(':'); colon != std::string_view::npos) {
      ns = permission.substr(0, colon);
      name = permission.substr(colon + 1);
    }
    auto manifest = manifests.find(ns);
    if (manifest == manifests.end()) return fail("unknown permission namespace of ", permission);
    const PermissionManifest& m = manifest->second;
    const PermissionGroup* group = nullptr;
    // Groups are looked up before single permissions, so a group hides a permission of the same
    // name. A manifest without a default group falls through to the ordinary lookups.
    if (name == DEFAULT_GROUP && m.default_group) {
      group = &*m.default_group;
    } else if (auto g = m.groups.find(name); g != m.groups.end()) {
      group = &g->second;
    }
    if (group) {
      for (const std::string& member : group->permissions) {
        // Members are resolved in the namespace of the group that lists them, not in that of
        // whoever granted the group.
        if (!grant(member, ns, depth + 1)) return false;
      }
      return true;
    }
    auto p = m.permissions.find(name);
    if (p == m.permissions.end()) return fail("unknown permission ", permission);
    // The shell grants no denial: one granted by mistake stops the build instead of quietly refusing.
    if (!p->second.commands_denied.empty()) return fail("a denying permission is granted: ", permission);
    for (const std::string& command : p->second.commands_allowed) keys.push_back(command_key(ns, command));
    return true;
  }

  bool fail(std::string_view why, std::string_view what) {
    error = std::string(why) + std::string(what);
    return false;
  }
};

// Keeps the order of the sources; one pattern that does not compile fails the whole list.
std::expected<std::vector<WildcardPattern>, std::string> compile_labels(const std::vector<std::string>& sources) {
  std::vector<WildcardPattern> out;
  out.reserve(sources.size());
  for (const std::string& s : sources) {
    auto p = WildcardPattern::compile(s);
    if (!p) return std::unexpected(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

// Builds the local grant first, then one per remote origin in the given order, each with its own
// compiled labels. The shell's capability yields 1 + 3 = 4 grants. That order is the one in which
// a check tries them.
std::expected<std::vector<CommandGrant>, std::string> compile_grants(const CapabilitySet& capability) {
  std::vector<CommandGrant> grants;
  grants.reserve(capability.remote_origins.size() + 1);
  auto add = [&](GrantOrigin origin) -> std::expected<void, std::string> {
    auto windows = compile_labels(capability.window_label_patterns);
    if (!windows) return std::unexpected(windows.error());
    auto webviews = compile_labels(capability.webview_label_patterns);
    if (!webviews) return std::unexpected(webviews.error());
    grants.push_back(CommandGrant{std::move(origin), std::move(*windows), std::move(*webviews), std::nullopt});
    return {};
  };
  if (capability.local) {
    if (auto r = add(LocalOrigin{}); !r) return std::unexpected(r.error());
  }
  for (const std::string& source : capability.remote_origins) {
    auto pattern = UrlPattern::compile(source);
    if (!pattern) return std::unexpected(pattern.error());
    if (auto r = add(RemoteOrigin{std::move(*pattern)}); !r) return std::unexpected(r.error());
  }
  return grants;
}

// An empty list matches no label, so it does not stand for "any window".
bool any_matches(const std::vector<WildcardPattern>& patterns, std::string_view label) {
  for (const WildcardPattern& p : patterns) {
    if (p.matches(label)) return true;
  }
  return false;
}

}  // namespace

// The webview patterns stay empty, so a caller can fit only through the window patterns. The
// remote origins all receive the same permissions as local pages.
CapabilitySet shell_capability() {
  CapabilitySet c;
  c.window_label_patterns = {"main", "velmo-battle-*", "private-*"};
  c.local = true;
  c.remote_origins = {
      std::string(velmo::PLATFORM_BASE),
      "https://" + std::string(velmo::SECOND_ORIGIN_HOST),
      "https://*." + std::string(velmo::PLATFORM_DOMAIN),
  };
  // Each shell command is granted by its own permission, so a command absent from shell_commands()
  // gets no table entry from this loop.
  for (std::string_view command : shell_commands()) c.permissions.push_back(allow_permission(command));
  c.permissions.push_back("core:default");
  return c;
}

std::string command_key(std::string_view manifest_key, std::string_view command) {
  // The shell's commands keep their bare name. Otherwise a leading "core:" is dropped:
  // "core:window" with "inner_size" becomes "plugin:window|inner_size", the spelling that callers
  // pass to allows().
  if (manifest_key == APP_NAMESPACE) return std::string(command);
  std::string_view ns = manifest_key;
  if (ns.starts_with(CORE_PREFIX)) ns.remove_prefix(CORE_PREFIX.size());
  std::string key(FRAMEWORK_COMMAND_PREFIX);
  key.append(ns).append("|").append(command);
  return key;
}

std::expected<CommandAccessTable, std::string> resolve_capability(const CapabilitySet& capability,
                                                                  const ManifestMap& manifests) {
  Resolver resolver{manifests, {}, {}};
  for (const std::string& permission : capability.permissions) {
    if (!resolver.grant(permission, APP_NAMESPACE, 0)) return std::unexpected(resolver.error);
  }
  CommandAccessTable table;
  for (const std::string& key : resolver.keys) {
    // Several permissions can allow the same command. Skipping repeats loses nothing, because all
    // grants come from this one capability and would be equal.
    if (table.contains(key)) continue;
    auto grants = compile_grants(capability);
    if (!grants) return std::unexpected(grants.error());
    table.emplace(key, std::move(*grants));
  }
  return table;
}

namespace {

// The page address of the last remote check on this thread that came without its parsed form. A
// page calls many commands from one address, and parsing it costs far more than the rest of a check.
const std::expected<fw::Url, fw::UrlError>& parsed_address(const std::string& address) {
  // A cache of one address per thread, which needs no lock. The returned reference is to the
  // cached value, so a later call on the same thread with another address overwrites what it
  // refers to.
  thread_local std::string last_address;
  thread_local std::expected<fw::Url, fw::UrlError> last = std::unexpected(fw::UrlError{"no address yet"});
  thread_local bool filled = false;
  // The flag is needed because last_address starts out empty: without it, a first call with an
  // empty address would get the placeholder error instead of a parse. Failed parses are cached as
  // well.
  if (!filled || last_address != address) {
    last = fw::parse_url(address);
    last_address = address;
    filled = true;
  }
  return last;
}

// Calls `fit` with each fitting grant in table order until it returns false.
template <class Fit>
void visit_fitting_grants(const CommandAccessTable& table, std::string_view command, std::string_view window_label,
                          std::string_view webview_label, const fw::CallOrigin& origin, Fit&& fit) {
  auto entry = table.find(command);
  if (entry == table.end()) return;
  const bool remote = origin.kind == fw::CallOrigin::Kind::Remote;
  const fw::Url* address = origin.parsed;  // else parsed when first needed
  for (const CommandGrant& grant : entry->second) {
    const auto* remote_grant = std::get_if<RemoteOrigin>(&grant.origin);
    // Local grants serve only local callers and remote grants only remote ones; neither implies
    // the other.
    if ((remote_grant != nullptr) != remote) continue;
    // One matching label, of the web view or of the window, is enough. Testing labels before the
    // address spares the parse for callers that fit no pattern.
    if (!any_matches(grant.webview_labels, webview_label) && !any_matches(grant.window_labels, window_label)) {
      continue;
    }
    if (remote_grant) {
      if (!address) {
        const auto& parsed = parsed_address(origin.url);
        // An address that does not parse fits no remote grant, so the caller ends up without
        // access through any of them.
        if (!parsed) continue;
        address = &*parsed;
      }
      if (!remote_grant->pattern.matches(*address)) continue;
    }
    if (!fit(grant)) return;
  }
}

}  // namespace

// The pointers lead into the table, so they are valid only while it lives and the entry is
// unchanged.
std::vector<const CommandGrant*> resolve_command_access(const CommandAccessTable& table, std::string_view command,
                                                        std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const fw::CallOrigin& origin) {
  std::vector<const CommandGrant*> fitting;
  visit_fitting_grants(table, command, window_label, webview_label, origin, [&](const CommandGrant& g) {
    fitting.push_back(&g);
    return true;
  });
  return fitting;
}

// Denials are checked first and win over any grant. Both visits stop at the first fitting grant,
// as one is enough to decide.
bool CommandAccess::allows(std::string_view command, const fw::CallOrigin& origin,
                           std::string_view window_label) const {
  bool denied = false;
  visit_fitting_grants(denied_, command, window_label, window_label, origin, [&](const CommandGrant&) {
    denied = true;
    return false;
  });
  if (denied) return false;
  // Only a local caller of an unprefixed command can pass without a grant, and only while
  // app_permissions_defined_ is false. Otherwise a command missing from the table is refused.
  const bool needs_grant = command.starts_with(FRAMEWORK_COMMAND_PREFIX) || app_permissions_defined_ ||
                           origin.kind == fw::CallOrigin::Kind::Remote;
  if (!needs_grant) return true;
  bool fits = false;
  visit_fitting_grants(table_, command, window_label, window_label, origin, [&](const CommandGrant&) {
    fits = true;
    return false;
  });
  return fits;
}

}  // namespace ctx
