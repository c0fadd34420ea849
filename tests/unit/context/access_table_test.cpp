// The command access table as data, and which callers it admits.
#include "context/access_table.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "context/app_context.h"
#include "velmo/build_settings.h"

namespace ctx {
namespace {

using Kind = fw::CallOrigin::Kind;

// The context is built on the first call and lives until the program ends, so the reference and
// pointers into its table stay valid across tests. If app_context gives no value, value() throws
// and the calling test fails.
const CommandAccess& access() {
  static const ShellContext context = app_context(embedded_assets()).value();
  return *context.access;
}

// Spells out the full list by hand, independent of the permission manifests, so that a command
// gained or lost there shows up as a difference. Adding a command on purpose means changing this
// list and the count of 112: 20 shell commands and 92 framework ones.
std::vector<std::string> expected_names() {
  std::vector<std::string> names = {
      "velmo_app_ready", "velmo_gate_open", "velmo_gate_show", "velmo_open_app_window", "velmo_open_window",
      "velmo_signin_forget", "velmo_signin_forget_here", "velmo_signin_mint", "velmo_signin_share",
      "velmo_signin_state", "velmo_update_begin", "velmo_update_chunk", "velmo_update_install",
      "velmo_window_ctl", "tts_available", "tts_speak", "tts_stop", "pexa_devtools", "pexa_private_window",
      "pexa_set_options"};
  // Each framework command is listed under its namespace without the prefix. The loop below joins
  // them, so "event" and "listen" become "plugin:event|listen".
  const std::vector<std::pair<std::string, std::vector<std::string>>> framework = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", std::string(FRAMEWORK_VERSION_COMMAND), "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                  "title"}},
  };
  for (const auto& [ns, commands] : framework) {
    for (const std::string& c : commands) names.push_back("plugin:" + ns + "|" + c);
  }
  // Needed because the lists are grouped by topic. Sorted, the pexa names come first, then the
  // plugin ones, then tts and velmo.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CommandAccessTable, HoldsExactlyTheGrantedCommandsInByteOrder) {
  std::vector<std::string> names;
  // The names are taken in the table's own order and not sorted here, so the comparison below
  // checks the order as well as the content.
  for (const auto& [name, grants] : access().table()) names.push_back(name);
  const std::vector<std::string> expected = expected_names();
  // Guards the handwritten list itself: a name dropped from both the list and the table would
  // otherwise go unnoticed.
  ASSERT_EQ(expected.size(), 112u);
  EXPECT_EQ(names, expected);
  // "_" sorts after the capitals and before the small letters: byte order, not locale order.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                             [](const std::string& a, const std::string& b) { return std::string_view(a) < b; }));
}

// The position of a grant matters beyond this test: the caller test further down turns positions 0
// to 3 into bits, so a changed order would break its expected masks too.
TEST(CommandAccessTable, EveryEntryHasTheSameFourGrantsInOrder) {
  // The remote origins in grant order. Grant 0 is the local one, so grant i carries origins[i -
  // 1].
  const std::vector<std::string> origins = {
      std::string(velmo::PLATFORM_BASE),
      "https://" + std::string(velmo::SECOND_ORIGIN_HOST),
      "https://*." + std::string(velmo::PLATFORM_DOMAIN),
  };
  const std::vector<std::string> labels = {"main", "velmo-battle-*", "private-*"};
  for (const auto& [name, grants] : access().table()) {
    SCOPED_TRACE(name);
    // An assertion and not an expectation, because the lines below index up to grants[3].
    ASSERT_EQ(grants.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<LocalOrigin>(grants[0].origin));
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0) {
        // Checked first because std::get throws when the variant holds another type.
        ASSERT_TRUE(std::holds_alternative<RemoteOrigin>(grants[i].origin));
        EXPECT_EQ(std::get<RemoteOrigin>(grants[i].origin).pattern.source(), origins[i - 1]);
      }
      std::vector<std::string> sources;
      for (const WildcardPattern& p : grants[i].window_labels) sources.push_back(p.source());
      EXPECT_EQ(sources, labels);
      // With no webview patterns, only the window label patterns can admit a caller through these
      // grants.
      EXPECT_TRUE(grants[i].webview_labels.empty());
      EXPECT_FALSE(grants[i].scope.has_value());
    }
  }
}

TEST(CommandAccessTable, DeniesNothingAndHoldsNoScopes) {
  EXPECT_TRUE(access().denied().empty());
  EXPECT_TRUE(access().command_scopes().empty());
  EXPECT_TRUE(access().global_scopes().empty());
  // With this flag set, local pages need a grant for shell commands as well. A later test shows
  // what happens without it.
  EXPECT_TRUE(access().app_permissions_defined());
}

// Which of the four grants fit: bit 0 the local grant, bits 1..3 the remote ones.
struct Caller {
  const char* what;
  std::string command;
  // Passed as both the window label and the webview label.
  std::string label;
  Kind kind;
  // Empty for the local callers. An empty address on a remote caller is a case of its own and fits
  // no grant.
  std::string url;
  // The expected bit mask. Zero means that the caller is refused.
  unsigned grants;
};

std::string host_url(std::string_view host, std::string_view rest = "/") {
  return "https://" + std::string(host) + std::string(rest);
}

// Runs each caller through resolve_command_access, which tells the fitting grants, and through
// allows, which gives only yes or no. The two have to agree: a caller is admitted exactly when at
// least one grant fits.
TEST(ResolveCommandAccess, FitsTheGrantsOfTheCallersOriginAndLabel) {
  const std::string app = std::string(velmo::PLATFORM_HOST);
  const std::string domain = std::string(velmo::PLATFORM_DOMAIN);
  const std::string second = std::string(velmo::SECOND_ORIGIN_HOST);
  // A page on the application host gets 0b1010: bit 1 for the exact origin and bit 3 for the
  // wildcard over the domain. The second host gets 0b1100 in the same way. The star in a label
  // also matches nothing, so "private-" fits while "velmo-battle" lacks the dash. In a host it
  // spans several levels, but the dot before the domain is required. Labels and command names are
  // compared with case; the scheme is not.
  const std::vector<Caller> callers = {
      {"local page in main", "velmo_window_ctl", "main", Kind::Local, "", 0b0001},
      {"local page, framework command", "plugin:event|listen", "main", Kind::Local, "", 0b0001},
      {"label velmo-battle- itself", "velmo_window_ctl", "velmo-battle-", Kind::Local, "", 0b0001},
      {"label velmo-battle-x", "velmo_window_ctl", "velmo-battle-7", Kind::Local, "", 0b0001},
      {"label private- itself", "velmo_window_ctl", "private-", Kind::Local, "", 0b0001},
      {"label private-x", "velmo_window_ctl", "private-abc", Kind::Local, "", 0b0001},
      {"capital M", "velmo_window_ctl", "Main", Kind::Local, "", 0},
      {"label going on after main", "velmo_window_ctl", "main2", Kind::Local, "", 0},
      {"private- after other text", "velmo_window_ctl", "xprivate-1", Kind::Local, "", 0},
      {"velmo-battle without dash", "velmo_window_ctl", "velmo-battle", Kind::Local, "", 0},
      {"default label of opened windows", "velmo_window_ctl", "velmo-game", Kind::Local, "", 0},
      {"velmo-game, remote", "velmo_window_ctl", "velmo-game", Kind::Remote, host_url(app), 0},
      {"empty label", "velmo_window_ctl", "", Kind::Local, "", 0},
      {"application origin fits first and third", "velmo_gate_open", "main", Kind::Remote,
       host_url(app, "/app/kdx?standalone=1&sv=1.0.0.2#top"), 0b1010},
      {"application origin, bare", "velmo_gate_open", "main", Kind::Remote, "https://" + app, 0b1010},
      {"application origin, port 443 named", "velmo_gate_open", "main", Kind::Remote, "https://" + app + ":443/x",
       0b1010},
      {"application host in capitals", "velmo_gate_open", "main", Kind::Remote, "HTTPS://" + app + "/", 0b1010},
      {"application origin with credentials", "velmo_gate_open", "main", Kind::Remote,
       "https://u:p@" + app + "/", 0b1010},
      {"second origin", "tts_speak", "private-1", Kind::Remote, host_url(second, "/room/1"), 0b1100},
      {"two levels below the domain", "tts_speak", "main", Kind::Remote, host_url("a.b." + domain), 0b1000},
      {"the domain itself", "tts_speak", "main", Kind::Remote, host_url(domain), 0},
      {"ends in the domain's letters without the dot", "tts_speak", "main", Kind::Remote,
       host_url("evil" + domain), 0},
      {"the domain under another one", "tts_speak", "main", Kind::Remote, host_url(domain + ".other.test"), 0},
      {"http", "tts_speak", "main", Kind::Remote, "http://" + app + "/", 0},
      {"wss", "tts_speak", "main", Kind::Remote, "wss://" + app + "/", 0},
      {"other port", "tts_speak", "main", Kind::Remote, "https://" + app + ":8443/", 0},
      {"port 80 on https", "tts_speak", "main", Kind::Remote, "https://" + app + ":80/", 0},
      {"foreign host", "tts_speak", "main", Kind::Remote, host_url("other.test"), 0},
      {"address that does not parse", "tts_speak", "main", Kind::Remote, "https://[bad/", 0},
      {"remote page on no address", "tts_speak", "main", Kind::Remote, "", 0},
      {"local grant not for remote", "tts_speak", "main", Kind::Remote, "velmo-asset://localhost/index.html", 0},
      {"pexa command admitted", "pexa_devtools", "main", Kind::Remote, host_url(app), 0b1010},
      {"mis-cased name", "Velmo_window_ctl", "main", Kind::Local, "", 0},
      {"mis-cased framework name", "plugin:Window|title", "main", Kind::Local, "", 0},
      {"prefix of a name", "velmo_window", "main", Kind::Local, "", 0},
      {"name with trailing space", "tts_speak ", "main", Kind::Local, "", 0},
      {"framework command outside the table, local", "plugin:window|set_size", "main", Kind::Local, "", 0},
      {"framework command outside the table, remote", "plugin:window|set_size", "main", Kind::Remote,
       host_url(app), 0},
      {"framework command outside the table, battle", "plugin:window|set_size", "velmo-battle-1", Kind::Remote,
       host_url(second), 0},
  };
  for (const Caller& c : callers) {
    SCOPED_TRACE(c.what);
    // Bound by reference, since the pointers that come back are compared with the entry in this
    // same table.
    const auto& table = access().table();
    const fw::CallOrigin origin{c.kind, c.url};
    const auto fitting = resolve_command_access(table, c.command, c.label, c.label, origin);
    unsigned got = 0;
    // For a command outside the table this is end(). The result must then be empty, so the loop
    // does not run and got stays 0.
    auto entry = table.find(c.command);
    for (const CommandGrant* g : fitting) {
      // Protects the next line, which reads through the iterator.
      ASSERT_NE(entry, table.end());
      // The results point into the entry's own vector, so subtracting its start gives the position
      // of the grant. Positions 1 and 3 set 2 and 8, together 0b1010. A copied grant would make
      // this subtraction meaningless.
      got |= 1u << (g - entry->second.data());
    }
    EXPECT_EQ(got, c.grants);
    // Table order: each fitting grant comes after the one before it.
    EXPECT_TRUE(std::is_sorted(fitting.begin(), fitting.end()));
    // Asks the finished access check about the same caller, so the resolver and the check cannot
    // drift apart.
    EXPECT_EQ(access().allows(c.command, origin, c.label), c.grants != 0);
  }
}

TEST(ResolveCommandAccess, AWebviewLabelPatternAdmitsWhateverTheWindowLabel) {
  CapabilitySet capability = shell_capability();
  // Adds a webview pattern while the window patterns stay as they are. This changes only the local
  // copy of the capability.
  capability.webview_label_patterns = {"panel-*"};
  auto table = resolve_capability(capability, permission_manifests());
  ASSERT_TRUE(table.has_value()) << table.error();
  const fw::CallOrigin local{Kind::Local, ""};
  // The window label "velmo-game" fits no window pattern, but "panel-1" fits the webview one, and
  // a match on either side is enough. The count is 1 because the caller is local and three of the
  // four grants are remote.
  EXPECT_EQ(resolve_command_access(*table, "tts_stop", "velmo-game", "panel-1", local).size(), 1u);
  // The same window with a webview label outside "panel-*" fits neither list.
  EXPECT_TRUE(resolve_command_access(*table, "tts_stop", "velmo-game", "velmo-game", local).empty());
}

TEST(ResolveCapability, RefusesCapabilitiesThatCannotBeResolved) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, because the lambdas in the rows capture nothing.
    void (*change)(CapabilitySet&);
    // Text that the error has to contain, in most rows the offending entry itself, so that a
    // refusal for another reason does not pass.
    const char* error_part;
  };
  const Case cases[] = {
      {"unknown permission", [](CapabilitySet& c) { c.permissions.push_back("allow-velmo-fly"); }, "allow-velmo-fly"},
      {"unknown namespace", [](CapabilitySet& c) { c.permissions.push_back("core:clipboard:default"); },
       "core:clipboard"},
      {"a granted denial", [](CapabilitySet& c) { c.permissions.push_back("deny-tts-stop"); }, "deny-tts-stop"},
      {"empty label pattern", [](CapabilitySet& c) { c.window_label_patterns.push_back(""); }, "label"},
      {"origin without scheme", [](CapabilitySet& c) { c.remote_origins.push_back("app.velmo.test"); },
       "app.velmo.test"},
      {"origin with pattern syntax", [](CapabilitySet& c) { c.remote_origins.push_back("https://:sub.velmo.test"); },
       "https://:sub.velmo.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken afresh for each row. Changes would otherwise pile up, and a later row could be refused
    // for the fault of an earlier one.
    CapabilitySet capability = shell_capability();
    c.change(capability);
    auto table = resolve_capability(capability, permission_manifests());
    ASSERT_FALSE(table.has_value());
    EXPECT_NE(table.error().find(c.error_part), std::string::npos) << table.error();
  }
}

// Without the flag the open door is narrow: it is for local callers and shell commands only.
// Remote callers and commands starting with "plugin:" still need a fitting grant.
TEST(CommandAccess, WithoutTheFlagLocalShellCommandsNeedNoGrant) {
  auto table = resolve_capability(shell_capability(), permission_manifests());
  ASSERT_TRUE(table.has_value());
  // The table is moved into the check, so *table must not be used after this line.
  const CommandAccess open(std::move(*table), /*app_permissions_defined=*/false);
  const fw::CallOrigin local{Kind::Local, ""};
  const fw::CallOrigin remote{Kind::Remote, "https://other.test/"};
  // Neither the command is in the table nor does the label fit a pattern, so this passes only
  // because no grant is asked for.
  EXPECT_TRUE(open.allows("anything_at_all", local, "velmo-game"));
  EXPECT_FALSE(open.allows("anything_at_all", remote, "main"));
  // This framework command is not in the table and is refused even to a local page in the main
  // window, while the title query below is in it and passes.
  EXPECT_FALSE(open.allows("plugin:window|set_size", local, "main"));
  EXPECT_TRUE(open.allows("plugin:window|title", local, "main"));
}

TEST(CommandAccess, ADeniedCommandIsRefusedToTheCallersItsDenialFits) {
  auto table = resolve_capability(shell_capability(), permission_manifests());
  ASSERT_TRUE(table.has_value());
  // The denial of tts_speak for the local page in the main window, from the granted entry itself.
  CommandAccessTable denied;
  // The first grant is the local one, with the same label patterns as the rest. Used as a denial
  // it fits local pages in those windows and leaves remote pages alone.
  denied["tts_speak"].push_back(table->at("tts_speak").front());
  // A denial has to win under both settings, also where local shell commands would need no grant.
  for (bool flag : {true, false}) {
    // The table is passed without a move because the second round needs it again. The variable
    // hides the access() helper inside this loop.
    const CommandAccess access(*table, flag, denied);
    const fw::CallOrigin local{Kind::Local, ""};
    const fw::CallOrigin platform{Kind::Remote, "https://" + std::string(velmo::PLATFORM_HOST) + "/app"};
    EXPECT_FALSE(access.allows("tts_speak", local, "main")) << flag;
    EXPECT_TRUE(access.allows("tts_speak", platform, "main")) << flag;  // the denial is for local pages only
    EXPECT_TRUE(access.allows("tts_stop", local, "main")) << flag;
  }
}

}  // namespace
}  // namespace ctx
