// Recognition of command names: exact bytes only.
#include <gtest/gtest.h>

#include "shell/main/dispatcher.h"

namespace {

TEST(FindCommand, KnowsEachCommandByItsExactName) {
  struct Case {
    const char* name;
    shell::Runs runs;
  };
  const Case known[] = {
      {"velmo_gate_open", shell::Runs::Inline}, {"velmo_gate_show", shell::Runs::Inline},
      {"velmo_app_ready", shell::Runs::Inline}, {"velmo_open_app_window", shell::Runs::Inline},
  };
  for (const auto& c : known) {
    const auto* entry = shell::find_command(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->name, c.name);
    EXPECT_EQ(entry->runs, c.runs) << c.name;
  }
  // One body under the two gate names.
  EXPECT_EQ(shell::find_command("velmo_gate_open")->body, shell::find_command("velmo_gate_show")->body);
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
