// The Secret Service client against the test bed's real gnome-keyring (run inside the sandbox).
#include "framework/secret/secret_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fw {
namespace {

// Runs a shell command line (our own fixed texts only) and gives its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// How many items secret-tool, an independent client, finds for the pair.
int items_found_by_secret_tool(const SecretEntry& e) {
  std::string out = run("secret-tool search --all service '" + e.service + "' username '" + e.account + "' 2>&1");
  int count = 0;
  for (std::size_t at = out.find("secret = "); at != std::string::npos; at = out.find("secret = ", at + 1)) ++count;
  return count;
}

std::string lookup_with_secret_tool(const SecretEntry& e) {
  return run("secret-tool lookup service '" + e.service + "' username '" + e.account + "'");
}

// The client keeps one bus connection per process, so the unreachable bus is met in a fresh copy
// of this executable that runs only this test.
TEST(SecretStoreWithoutBus, EveryOperationIsAnError) {
  if (!std::getenv("KDX_SECRET_NO_BUS")) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    int rc = std::system(("KDX_SECRET_NO_BUS=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus '" + self +
                          "' --gtest_filter=SecretStoreWithoutBus.* >/dev/null 2>&1").c_str());
    EXPECT_EQ(rc, 0);
    return;
  }
  SecretEntry e{"org.kdx.test.nobus", "shared"};
  auto got = secret_store_get(e);
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().text.empty());
  EXPECT_FALSE(secret_store_set(e, "x"));
  EXPECT_FALSE(secret_store_delete(e));
}

// The encrypted sessions that the Secret Service holds open, as it lists them on the bus.
int open_sessions() {
  std::string out = run("gdbus introspect --session --dest org.freedesktop.secrets "
                        "--object-path /org/freedesktop/secrets/session 2>&1");
  // The path itself is listed first, unindented; its children follow indented.
  int count = 0;
  for (std::size_t at = out.find("  node "); at != std::string::npos; at = out.find("  node ", at + 1)) ++count;
  return count;
}

// A session, once open, lives as long as the process's bus connection, so this runs in a fresh
// copy of this executable: a search that finds nothing must not pay for the key exchange.
TEST(SecretStoreSession, OpensOnlyWhenASecretIsRead) {
  if (!std::getenv("KDX_SECRET_FRESH")) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    int rc = std::system(("KDX_SECRET_FRESH=1 '" + self + "' --gtest_filter=SecretStoreSession.* >&2").c_str());
    EXPECT_EQ(rc, 0);
    return;
  }
  ASSERT_EQ(open_sessions(), 0);
  SecretEntry e{"org.kdx.test.session", "shared"};
  auto missing = secret_store_get(e);
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(secret_store_delete(e));
  EXPECT_EQ(open_sessions(), 0);

  run("printf stored | secret-tool store --label=session service '" + e.service + "' username '" + e.account + "'");
  auto found = secret_store_get(e);
  ASSERT_TRUE(found && found->has_value()) << (found ? "none" : found.error().text);
  EXPECT_EQ(**found, "stored");
  EXPECT_EQ(open_sessions(), 1);
  ASSERT_TRUE(secret_store_delete(e));
}

TEST(SecretStore, MissingItemIsNoneAndDeletingItSucceeds) {
  SecretEntry e{"org.kdx.test.missing", "nobody"};
  auto got = secret_store_get(e);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(secret_store_delete(e));
}

TEST(SecretStore, WritesReadsReplacesAndDeletes) {
  SecretEntry e{"org.kdx.test.cycle", "shared"};
  ASSERT_TRUE(secret_store_set(e, "{\"first\":1}"));
  auto got = secret_store_get(e);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, "{\"first\":1}");
  EXPECT_EQ(lookup_with_secret_tool(e), "{\"first\":1}");

  ASSERT_TRUE(secret_store_set(e, "second"));
  EXPECT_EQ(*secret_store_get(e).value(), "second");
  EXPECT_EQ(items_found_by_secret_tool(e), 1);

  ASSERT_TRUE(secret_store_delete(e));
  EXPECT_FALSE(secret_store_get(e).value().has_value());
  EXPECT_EQ(items_found_by_secret_tool(e), 0);
}

TEST(SecretStore, PairsAreKeptApart) {
  SecretEntry a{"org.kdx.test.apart", "one"};
  SecretEntry b{"org.kdx.test.apart", "two"};
  SecretEntry c{"org.kdx.test.apart.other", "one"};
  ASSERT_TRUE(secret_store_set(a, "A"));
  ASSERT_TRUE(secret_store_set(b, "B"));
  ASSERT_TRUE(secret_store_set(c, "C"));
  EXPECT_EQ(*secret_store_get(a).value(), "A");
  EXPECT_EQ(*secret_store_get(b).value(), "B");
  ASSERT_TRUE(secret_store_delete(a));
  EXPECT_EQ(*secret_store_get(b).value(), "B");
  EXPECT_EQ(*secret_store_get(c).value(), "C");
}

TEST(SecretStore, SiblingItemWithFurtherAttributesIsFoundAndReplacedInPlace) {
  SecretEntry e{"org.kdx.test.sibling", "shared"};
  run("printf 'from-sibling' | secret-tool store --label=sibling service '" + e.service + "' username '" +
      e.account + "' target default application sibling-app");
  ASSERT_EQ(items_found_by_secret_tool(e), 1);

  auto got = secret_store_get(e);
  ASSERT_TRUE(got && got->has_value()) << (got ? "none" : got.error().text);
  EXPECT_EQ(**got, "from-sibling");

  ASSERT_TRUE(secret_store_set(e, "from-us"));
  EXPECT_EQ(items_found_by_secret_tool(e), 1);
  // Still the sibling's item: its own attributes find it, now with our secret.
  EXPECT_EQ(run("secret-tool lookup service '" + e.service + "' application sibling-app"), "from-us");

  ASSERT_TRUE(secret_store_delete(e));
  EXPECT_EQ(items_found_by_secret_tool(e), 0);
}

TEST(SecretStore, TwinsAreAllRewrittenAndAllDeleted) {
  SecretEntry e{"org.kdx.test.twins", "shared"};
  run("printf one | secret-tool store --label=a service '" + e.service + "' username '" + e.account + "' app a");
  run("printf two | secret-tool store --label=b service '" + e.service + "' username '" + e.account + "' app b");
  ASSERT_EQ(items_found_by_secret_tool(e), 2);
  // A write reaches both twins, so whichever a later read finds holds the new secret.
  ASSERT_TRUE(secret_store_set(e, "three"));
  EXPECT_EQ(items_found_by_secret_tool(e), 2);
  EXPECT_EQ(run("secret-tool lookup service '" + e.service + "' app a"), "three");
  EXPECT_EQ(run("secret-tool lookup service '" + e.service + "' app b"), "three");
  ASSERT_TRUE(secret_store_delete(e));
  EXPECT_EQ(items_found_by_secret_tool(e), 0);
}

TEST(SecretStore, BinaryAndEmptySecretsRoundTrip) {
  SecretEntry e{"org.kdx.test.bytes", "shared"};
  for (std::string secret : {std::string(""), std::string("a\0b\xff", 4)}) {
    ASSERT_TRUE(secret_store_set(e, secret));
    auto got = secret_store_get(e);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, secret);
  }
  ASSERT_TRUE(secret_store_delete(e));
}

}  // namespace
}  // namespace fw
