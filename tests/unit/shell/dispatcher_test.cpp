// Recognition of command names (exact bytes only), where each command runs, and the tie between
// the commands handled and the shell commands the access table grants.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "context/app_context.h"
#include "shell/startup/dispatcher.h"

namespace {

using shell::Runs;

// Every command and where it runs. Inline ones hold the event loop until they end, so a command
// that waits for the lock or the platform must never be among them; a task command that touched
// a window from its worker thread would break the other way.
const std::map<std::string_view, Runs> EVERY_COMMAND = {
    {"tts_stop", Runs::Inline},
    {"tts_speak", Runs::Inline},
    {"tts_available", Runs::Inline},
    {"velmo_gate_open", Runs::Inline},
    {"velmo_gate_show", Runs::Inline},
    {"velmo_app_ready", Runs::Inline},
    {"velmo_window_ctl", Runs::Task},
    {"velmo_open_window", Runs::Task},
    {"velmo_signin_mint", Runs::Task},
    {"velmo_update_begin", Runs::Inline},
    {"velmo_update_chunk", Runs::Inline},
    {"velmo_signin_share", Runs::Task},
    {"velmo_signin_state", Runs::Inline},
    {"velmo_signin_forget", Runs::Task},
    {"velmo_update_install", Runs::Inline},
    {"velmo_open_app_window", Runs::Inline},
    {"velmo_signin_forget_here", Runs::Task},
};

TEST(FindCommand, KnowsEachCommandByItsExactName) {
  ASSERT_EQ(EVERY_COMMAND.size(), 17u);
  for (const auto& [name, runs] : EVERY_COMMAND) {
    const auto* entry = shell::find_command(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
    EXPECT_EQ(entry->runs, runs) << name;
    EXPECT_NE(entry->body, nullptr) << name;
  }
  // One body under the two gate names.
  EXPECT_EQ(shell::find_command("velmo_gate_open")->body, shell::find_command("velmo_gate_show")->body);
}

TEST(FindCommand, TheTableHoldsEveryCommandOnceAndNoOther) {
  std::map<std::string_view, Runs> table;
  for (const shell::CommandEntry& e : shell::command_table()) {
    EXPECT_TRUE(table.emplace(e.name, e.runs).second) << "listed twice: " << e.name;
    const auto* found = shell::find_command(e.name);
    ASSERT_NE(found, nullptr) << e.name;
    EXPECT_EQ(found->body, e.body) << e.name;
  }
  EXPECT_EQ(table, EVERY_COMMAND);
}

TEST(FindCommand, HandlesEveryShellCommandTheAccessTableGrants) {
  // A handled command that is not granted can never be called; a granted one that nothing handles
  // is answered "not found". The latter holds for these three alone.
  const std::set<std::string> granted_unhandled = {"pexa_devtools", "pexa_private_window", "pexa_set_options"};
  const ctx::ShellContext context = ctx::app_context(ctx::embedded_assets()).value();
  std::set<std::string> granted;
  for (const auto& [name, grants] : context.access->table())
    if (!name.starts_with("plugin:")) granted.insert(name);
  std::set<std::string> expected = granted_unhandled;
  for (const shell::CommandEntry& e : shell::command_table()) expected.emplace(e.name);
  EXPECT_EQ(granted, expected);
  for (const std::string& name : granted_unhandled) EXPECT_EQ(shell::find_command(name), nullptr) << name;
}

TEST(FindCommand, RefusesEveryNearMiss) {
  const std::string_view refused[] = {
      "VELMO_APP_READY",        "velmo_app_Ready",         "velmo_app_ready ",      " velmo_app_ready",
      "velmo_app_read",         "velmo_app_readyy",        "velmo_gate_opem",       "pexa_devtools",
      "pexa_private_window",    "pexa_set_options",        "",                      "velmo",
      "velmo_open_app_window\n", "velmo_open_app_windows_and_more_than_24", std::string_view("velmo_app_ready\0", 16),
      "plugin:event|listen",
  };
  for (auto name : refused) EXPECT_EQ(shell::find_command(name), nullptr) << "'" << name << "'";
}

}  // namespace
