// Where the sign-in directory is: the same rule as every sibling app, from the same environment.
#include "shared_signin/signin_dir.h"

#include <gtest/gtest.h>

namespace signin {
namespace {

using std::nullopt;

TEST(HomeHash, IsTheLow32BitsOfFnv1a64) {
  EXPECT_EQ(home_hash(""), 0x84222325u);
  // 64-bit FNV-1a of "a" is 0xaf63dc4c8601ec8c.
  EXPECT_EQ(home_hash("a"), 0x8601ec8cu);
  // of "foobar": 0x85944171f73967e8.
  EXPECT_EQ(home_hash("foobar"), 0xf73967e8u);
}

TEST(SigninDir, FollowsTheEnvironmentRule) {
  const struct {
    const char* name;
    SigninDirEnv env;
    std::string expected;
  } cases[] = {
      {"override used raw", {" /x/y ", "/run/user/1", "/home/a", nullopt}, " /x/y "},
      {"relative override", {"rel/dir", "/run/user/1", "/home/a", nullopt}, "rel/dir"},
      {"empty override ignored", {"", "/run/user/1", "", nullopt}, "/run/user/1/velmo-signin-84222325"},
      {"home unset", {nullopt, "/run/user/1", nullopt, nullopt}, "/run/user/1/velmo-signin-84222325"},
      {"home not UTF-8", {nullopt, "/run/user/1", "/home/\xff", nullopt}, "/run/user/1/velmo-signin-84222325"},
      {"home hashed", {nullopt, "/run/user/1", "a", nullopt}, "/run/user/1/velmo-signin-8601ec8c"},
      {"zero-padded", {nullopt, "/r", "foobar", nullopt}, "/r/velmo-signin-f73967e8"},
      {"empty runtime dir uses TMPDIR", {nullopt, "", "a", "/var/tmp"}, "/var/tmp/velmo-signin-8601ec8c"},
      {"no runtime dir and no TMPDIR", {nullopt, nullopt, "a", nullopt}, "/tmp/velmo-signin-8601ec8c"},
  };
  for (const auto& c : cases) EXPECT_EQ(signin_dir(c.env).string(), c.expected) << c.name;
}

}  // namespace
}  // namespace signin
