// A lock file that is gone by the time its age is looked at: the holder let go in between. The
// waiter then does what it does for a live holder (the time-out check, then the pause) instead
// of trying again at once. The moment cannot be hit from outside, so this binary's own metadata
// calls make the file vanish right then.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>

#include "../temp_dir.h"
#include "shared_signin/lock.h"

namespace {

// When set, the next look at a "device.lock" removes it first, as a holder's release would.
std::atomic<bool> vanish_at_next_look{false};

bool names_the_lock(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash ? slash + 1 : path, "device.lock") == 0;
}

bool vanish(int dir, const char* path) {
  if (!names_the_lock(path) || !vanish_at_next_look.exchange(false)) return false;
  ::unlinkat(dir, path, 0);
  return true;
}

}  // namespace

extern "C" int fstatat(int dir, const char* path, struct stat* st, int flags) {
  static auto real = reinterpret_cast<int (*)(int, const char*, struct stat*, int)>(dlsym(RTLD_NEXT, "fstatat"));
  vanish(dir, path);
  return real(dir, path, st, flags);
}

extern "C" int lstat(const char* path, struct stat* st) {
  static auto real = reinterpret_cast<int (*)(const char*, struct stat*)>(dlsym(RTLD_NEXT, "lstat"));
  vanish(AT_FDCWD, path);
  return real(path, st);
}

namespace signin {
namespace {

using namespace std::chrono_literals;

TEST(DeviceLockWait, ALockFileGoneBeforeItsAgeIsReadIsWaitedFor) {
  const struct {
    std::chrono::milliseconds timeout;
    bool obtained;
  } cases[] = {
      {0ms, false},    // no time left: the time-out check comes before any new try
      {3000ms, true},  // the pause, then the free lock
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    std::ofstream(tmp.path() / "device.lock") << "99999\n";
    vanish_at_next_look = true;
    auto lock = acquire_device_lock(tmp.path(), c.timeout);
    EXPECT_FALSE(vanish_at_next_look) << "the file's age was never looked at";
    ASSERT_EQ(lock.has_value(), c.obtained) << c.timeout.count();
    if (!lock) {
      EXPECT_EQ(lock.error().kind, LockError::Kind::TimedOut);
    }
  }
}

}  // namespace
}  // namespace signin
