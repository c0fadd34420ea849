// The placeholder page in a real web view: served from the embedded table on the framework's
// scheme, and admitted by the access table through its local grant in the window "main".
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "context/app_context.h"
#include "framework/app/application.h"

namespace {

// Waits for the page API, calls each command in turn and hands every reply, with the page's
// address and body, to velmo_app_ready, which the test's handler takes as the report.
constexpr const char* PROBE = R"js(
(function () {
  function ready() {
    var api = window.__VELMO_IPC__;
    if (!api || !document.body) return setTimeout(ready, 20);
    var commands = ["velmo_gate_open", "pexa_devtools", "plugin:window|title", "plugin:window|set_size",
                    "plugin:event|listen", "Velmo_gate_open", "plugin:app|name", "plugin:app|version",
                    "plugin:app|identifier"];
    var out = {};
    var chain = Promise.resolve();
    commands.forEach(function (c) {
      chain = chain.then(function () {
        var args = c === "plugin:event|listen" ? { event: "probe", handler: 7 } : {};
        return api.invoke(c, args).then(function (v) { out[c] = { ok: true, value: v }; },
                                        function (e) { out[c] = { ok: false, error: String(e) }; });
      });
    });
    chain.then(function () {
      var report = { href: String(location.href), body: document.body.innerHTML.trim(),
                     doctype: document.doctype ? document.doctype.name : null,
                     scripts: document.scripts.length, results: out,
                     frozen: Object.isFrozen(Object.prototype) };
      // An inline script the page adds runs unless a content security policy forbids it.
      var inline = document.createElement("script");
      inline.textContent = "window.__kdxInlineRan = true;";
      document.body.appendChild(inline);
      report.inline_ran = window.__kdxInlineRan === true;
      api.invoke("velmo_app_ready", report);
    });
  }
  if (window.top === window) ready();
})();
)js";

// Runs the framework with the real context in a child process (its event loop ends the process)
// and gives what the child wrote: the page's report, or an error line.
std::string run_local_page(const std::string& label, std::function<void(fw::AppContext&)> tweak = {}) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(120);  // a page that never reports must not hang the run
    const int out = fds[1];
    auto write_line = [out](const std::string& text) {
      std::string line = text + "\n";
      [[maybe_unused]] auto n = write(out, line.data(), line.size());
    };
    ctx::ShellContext context = ctx::app_context(ctx::embedded_assets()).value();
    if (tweak) tweak(context.framework);
    fw::Builder builder(context.framework);
    builder.invoke_handler([&](fw::Invoke& call) {
      if (call.command() == "velmo_gate_open") {
        call.resolve("handled");
        return true;
      }
      if (call.command() == "velmo_app_ready") {
        write_line(call.args().dump());
        call.resolve(nullptr);
        call.app().request_exit(0);
        return true;
      }
      return false;
    });
    builder.setup([&](fw::Application& app) -> std::expected<void, std::string> {
      fw::WindowSpec spec;
      spec.label = label;
      spec.title = "probe";
      spec.initialization_scripts = {PROBE};
      auto window = app.build_window(std::move(spec));
      if (!window) return std::unexpected(window.error());
      return {};
    });
    auto app = builder.build();
    if (!app) {
      write_line("build failed: " + app.error().text);
      _exit(3);
    }
    fw::run_application(**app);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got;
}

TEST(LocalPage, IsTheEmptyPlaceholderAndPassesTheLocalGrantInMain) {
  const std::string out = run_local_page("main");
  const auto report = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << out;
  EXPECT_TRUE(report["href"].get<std::string>().starts_with(std::string(fw::ASSET_SCHEME) + "://")) << report;
  EXPECT_EQ(report["doctype"], "html");
  EXPECT_EQ(report["scripts"], 0);
  EXPECT_EQ(report["body"], "");
  const nlohmann::json& r = report["results"];
  EXPECT_EQ(r["velmo_gate_open"], (nlohmann::json{{"ok", true}, {"value", "handled"}}));
  EXPECT_EQ(r["pexa_devtools"], (nlohmann::json{{"ok", false}, {"error", "Command pexa_devtools not found"}}));
  EXPECT_EQ(r["plugin:window|title"], (nlohmann::json{{"ok", true}, {"value", "probe"}}));
  EXPECT_EQ(r["plugin:event|listen"], (nlohmann::json{{"ok", true}, {"value", 7}}));
  EXPECT_EQ(r["plugin:window|set_size"],
            (nlohmann::json{{"ok", false}, {"error", "Command plugin:window|set_size not allowed by ACL"}}));
  EXPECT_EQ(r["Velmo_gate_open"], (nlohmann::json{{"ok", false}, {"error", "Command Velmo_gate_open not allowed by ACL"}}));
  // The shell's own settings: no content security policy, no frozen prototype.
  EXPECT_EQ(report["inline_ran"], true);
  EXPECT_EQ(report["frozen"], false);
  EXPECT_EQ(r["plugin:app|name"], (nlohmann::json{{"ok", true}, {"value", "Velmo-kdx"}}));
  EXPECT_EQ(r["plugin:app|version"], (nlohmann::json{{"ok", true}, {"value", "1.0.0"}}));
  EXPECT_EQ(r["plugin:app|identifier"], (nlohmann::json{{"ok", true}, {"value", "io.velmo.desktop.kdx"}}));
}

// Each setting the framework is given does what it says in a real web view: the identity comes
// from the package record, a policy reaches the served page, the prototype freezes.
TEST(LocalPage, FrameworkSettingsTakeEffect) {
  const std::string out = run_local_page("main", [](fw::AppContext& c) {
    c.package.name = "Pkg-name";
    c.package.version = *fw::parse_semver("2.10.3-rc.1+b.7");
    c.config.identifier = "io.velmo.test.settings";
    c.config.content_security_policy = "script-src 'none'";
    c.config.freeze_prototype = true;
  });
  const auto report = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << out;
  const nlohmann::json& r = report["results"];
  EXPECT_EQ(r["plugin:app|name"], (nlohmann::json{{"ok", true}, {"value", "Pkg-name"}}));
  EXPECT_EQ(r["plugin:app|version"], (nlohmann::json{{"ok", true}, {"value", "2.10.3-rc.1+b.7"}}));
  EXPECT_EQ(r["plugin:app|identifier"], (nlohmann::json{{"ok", true}, {"value", "io.velmo.test.settings"}}));
  EXPECT_EQ(report["inline_ran"], false);
  EXPECT_EQ(report["frozen"], true);
  // The framework's own scripts still work: the page API answered every call above.
  EXPECT_EQ(r["plugin:window|title"], (nlohmann::json{{"ok", true}, {"value", "probe"}}));
}

}  // namespace
