// The sign-in commands in the dispatcher's table: the state query inline, the other four as tasks
// (their jobs must never hold the event loop while they wait for the lock or the platform).
#include <gtest/gtest.h>

#include "shell/startup/dispatcher.h"
#include "shell/signin/commands.h"

namespace {

TEST(SigninCommandTable, StateRunsInlineAndTheOthersAsTasks) {
  struct Case {
    const char* name;
    shell::Runs runs;
    shell::CommandBody body;
  };
  const Case cases[] = {
      {"velmo_signin_state", shell::Runs::Inline, shell::velmo_signin_state},
      {"velmo_signin_mint", shell::Runs::Task, shell::velmo_signin_mint},
      {"velmo_signin_share", shell::Runs::Task, shell::velmo_signin_share},
      {"velmo_signin_forget", shell::Runs::Task, shell::velmo_signin_forget},
      {"velmo_signin_forget_here", shell::Runs::Task, shell::velmo_signin_forget_here},
  };
  for (const auto& c : cases) {
    const auto* entry = shell::find_command(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->runs, c.runs) << c.name;
    EXPECT_EQ(entry->body, c.body) << c.name;
  }
  for (const char* near : {"velmo_signin_forget_her", "velmo_signin_forgethere", "velmo_signin_State", "velmo_signin"})
    EXPECT_EQ(shell::find_command(near), nullptr) << near;
}

}  // namespace
