// Where the sign-in directory is: the same rule as every sibling app, from the same environment.
#include "shared_signin/signin_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>

#include "../temp_dir.h"
#include "shared_signin/lock.h"
#include "shared_signin/marker.h"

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

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A sign-in directory in a shared temporary folder that another local user made first, or one
// that could be swapped: what a user with a sign-in directory of their own would find there.
TEST(SigninDirOfAnotherUser, TakesNoLockAndHoldsNoMarker) {
  using namespace std::chrono_literals;
  constexpr uid_t OTHER = 65534;
  const struct {
    const char* name;
    bool needs_root;
    std::function<void(const std::filesystem::path& dir, const std::filesystem::path& elsewhere)> plant;
  } cases[] = {
      {"made by another user", true,
       [](auto& dir, auto&) {
         std::filesystem::create_directory(dir);
         testing::write_file(dir / "signed-out-at", "9000000000000\n");
         ASSERT_EQ(::chown((dir / "signed-out-at").c_str(), OTHER, OTHER), 0);
         ASSERT_EQ(::chown(dir.c_str(), OTHER, OTHER), 0);
       }},
      {"another user's, open to all", true,
       [](auto& dir, auto&) {
         std::filesystem::create_directory(dir);
         testing::write_file(dir / "signed-out-at", "9000000000000\n");
         ASSERT_EQ(::chown(dir.c_str(), OTHER, OTHER), 0);
         ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
       }},
      {"a link to a directory of ours", false,
       [](auto& dir, auto& elsewhere) {
         std::filesystem::create_directory(elsewhere);
         ::chmod(elsewhere.c_str(), 0700);
         testing::write_file(elsewhere / "signed-out-at", "9000000000000\n");
         std::filesystem::create_directory_symlink(elsewhere, dir);
       }},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "skipped, only root can give a directory away: " << c.name << "\n";
      continue;
    }
    testing::TempDir tmp;
    auto dir = tmp.path() / "velmo-signin-8601ec8c";
    auto elsewhere = tmp.path() / "elsewhere";
    c.plant(dir, elsewhere);
    auto before = std::filesystem::exists(elsewhere) ? mode_of(elsewhere) : mode_of(dir);

    EXPECT_EQ(read_signed_out_at(dir), 0) << c.name;
    write_signed_out_at(dir);
    auto lock = acquire_device_lock(dir, 0ms);
    ASSERT_FALSE(lock) << c.name;
    EXPECT_EQ(lock.error().kind, LockError::Kind::Failed) << c.name;
    EXPECT_FALSE(lock.error().text.empty()) << c.name;

    // Nothing was written into it, and its mode was left as the other user set it.
    auto files = std::filesystem::exists(elsewhere) ? elsewhere : dir;
    EXPECT_EQ(testing::read_file(files / "signed-out-at"), "9000000000000\n") << c.name;
    EXPECT_FALSE(std::filesystem::exists(files / "device.lock")) << c.name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files), {}), 1) << c.name;
    EXPECT_EQ(std::filesystem::exists(elsewhere) ? mode_of(elsewhere) : mode_of(dir), before) << c.name;
  }
}

TEST(SigninDirOfOurOwn, OpenToOthersIsMadePrivateAndUsed) {
  using namespace std::chrono_literals;
  testing::TempDir tmp;
  auto dir = tmp.path() / "velmo-signin-8601ec8c";
  std::filesystem::create_directory(dir);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  testing::write_file(dir / "signed-out-at", "42\n");
  EXPECT_EQ(read_signed_out_at(dir), 42);
  EXPECT_EQ(mode_of(dir), 0700u);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_TRUE(acquire_device_lock(dir, 0ms));
  EXPECT_EQ(mode_of(dir), 0700u);
}

}  // namespace
}  // namespace signin
