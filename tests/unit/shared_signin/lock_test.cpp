// The device lock against real files: exclusion, staleness, time-out, release and planted links.
#include "shared_signin/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "../temp_dir.h"

namespace signin {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates `path` (or, with `link_target`, a link to it) dated `age` ago on the wall clock.
void plant(const std::filesystem::path& path, std::chrono::seconds age, const char* link_target = nullptr) {
  if (link_target) {
    std::filesystem::create_symlink(link_target, path);
  } else {
    std::ofstream(path) << "99999\n";
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  timespec times[2] = {now, now};
  times[1].tv_sec -= age.count();
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Sets the modification time of `path` itself to `age` ago on the wall clock.
void plant_time(const std::filesystem::path& path, std::chrono::seconds age) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  timespec times[2] = {now, now};
  times[1].tv_sec -= age.count();
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::string own_pid_line() { return std::to_string(::getpid()) + "\n"; }

TEST(LockIsStale, OnlyAfterMoreThanTwentySeconds) {
  using std::chrono::nanoseconds;
  const nanoseconds t0 = 1'000'000s;
  const struct {
    const char* name;
    nanoseconds mtime;
    bool stale;
  } cases[] = {
      {"fresh", t0, false},
      {"19 s", t0 - 19s, false},
      {"exactly 20.000000000 s", t0 - 20s, false},
      {"20 s and 1 ns", t0 - 20s - 1ns, true},
      {"21 s", t0 - 21s, true},
      {"in the future", t0 + 1h, false},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_is_stale(c.mtime, t0), c.stale) << c.name;
}

TEST(DeviceLock, CreatesDirectoryAndFileAndRemovesItOnRelease) {
  testing::TempDir tmp;
  auto dir = tmp.path() / "a" / "b";
  {
    auto lock = acquire_device_lock(dir, 0ms);
    ASSERT_TRUE(lock) << lock.error().text;
    EXPECT_EQ(lock->path(), dir / "device.lock");
    EXPECT_EQ(read_all(dir / "device.lock"), own_pid_line());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST(DeviceLock, ReleasingTwiceRemovesTheFileOnce) {
  testing::TempDir tmp;
  auto lock = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(lock);
  release_device_lock(*lock);
  EXPECT_FALSE(lock->armed());
  // A sibling takes the lock in between: a second release must leave its file alone.
  std::ofstream(tmp.path() / "device.lock") << "1\n";
  release_device_lock(*lock);
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "device.lock"));
}

TEST(DeviceLock, StaleLockIsTakenOverWithoutWaiting) {
  testing::TempDir tmp;
  plant(tmp.path() / "device.lock", 21s);
  // No time to wait at all: only an immediate take-over succeeds.
  auto lock = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(lock);
  EXPECT_EQ(read_all(tmp.path() / "device.lock"), own_pid_line());
}

TEST(DeviceLock, LiveOrFutureLockTimesOutAndStays) {
  for (auto age : {19s, -3600s}) {
    testing::TempDir tmp;
    plant(tmp.path() / "device.lock", age);
    auto lock = acquire_device_lock(tmp.path(), 0ms);
    ASSERT_FALSE(lock) << age.count();
    EXPECT_EQ(lock.error().kind, LockError::Kind::TimedOut);
    EXPECT_EQ(read_all(tmp.path() / "device.lock"), "99999\n") << age.count();
  }
}

TEST(DeviceLock, WaitsForALiveHolderToLetGo) {
  testing::TempDir tmp;
  plant(tmp.path() / "device.lock", 19s);
  std::thread holder([&] {
    std::this_thread::sleep_for(300ms);
    std::filesystem::remove(tmp.path() / "device.lock");
  });
  auto lock = acquire_device_lock(tmp.path(), milliseconds(10'000));
  holder.join();
  ASSERT_TRUE(lock);
  EXPECT_EQ(read_all(tmp.path() / "device.lock"), own_pid_line());
}

TEST(DeviceLock, TimesOutNoSoonerThanTheTimeOut) {
  testing::TempDir tmp;
  plant(tmp.path() / "device.lock", 0s);
  auto start = std::chrono::steady_clock::now();
  auto lock = acquire_device_lock(tmp.path(), 3000ms);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::TimedOut);
  EXPECT_TRUE(lock.error().text.empty());
  EXPECT_GE(waited, 3000ms);
}

TEST(DeviceLock, RegularFileInPlaceOfTheDirectoryIsAnError) {
  testing::TempDir tmp;
  auto file = tmp.path() / "not-a-dir";
  std::ofstream(file) << "x";
  for (const auto& dir : {file, file / "below"}) {
    auto lock = acquire_device_lock(dir, 0ms);
    ASSERT_FALSE(lock) << dir;
    EXPECT_EQ(lock.error().kind, LockError::Kind::Failed) << dir;
    EXPECT_FALSE(lock.error().text.empty()) << dir;
  }
}

TEST(DeviceLock, PlantedLinkIsNeverWrittenThrough) {
  testing::TempDir tmp;
  auto victim = tmp.path() / "victim";
  std::ofstream(victim) << "keep\n";
  auto dir = tmp.path() / "signin";
  std::filesystem::create_directory(dir);

  // A fresh link counts as a live holder; the file it points at is not touched.
  plant(dir / "device.lock", 0s, victim.c_str());
  EXPECT_FALSE(acquire_device_lock(dir, 0ms));
  EXPECT_EQ(read_all(victim), "keep\n");

  // An old one is removed as itself, and the lock becomes a file of its own.
  std::filesystem::remove(dir / "device.lock");
  plant(dir / "device.lock", 30s, victim.c_str());
  auto lock = acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "device.lock"));
  EXPECT_EQ(read_all(victim), "keep\n");
}

std::chrono::nanoseconds mtime_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
}

std::chrono::nanoseconds wall_clock() {
  return std::chrono::system_clock::now().time_since_epoch();
}

// A holder waits on a slow platform or a locked keyring for longer than the stale age: its lock
// file must keep looking live, or a sibling takes it over and both rewrite the record.
TEST(DeviceLock, AHolderKeepsItsLockFileFresh) {
  testing::TempDir tmp;
  auto path = tmp.path() / "device.lock";
  auto lock = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(lock);
  // Dated back as if the holder had already waited 30 s: each way of renewing must undo it.
  auto backdate = [&] {
    plant_time(path, 30s);
    ASSERT_TRUE(lock_is_stale(mtime_of(path), wall_clock()));
  };

  backdate();
  keep_held_locks_fresh();  // what a request does before it is sent
  EXPECT_FALSE(lock_is_stale(mtime_of(path), wall_clock()));
  EXPECT_FALSE(acquire_device_lock(tmp.path(), 0ms));

  backdate();
  auto deadline = std::chrono::steady_clock::now() + 3 * LOCK_KEEP_FRESH_EVERY;
  while (lock_is_stale(mtime_of(path), wall_clock()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(lock_is_stale(mtime_of(path), wall_clock())) << "not renewed while held";
  EXPECT_FALSE(acquire_device_lock(tmp.path(), 0ms));
  EXPECT_EQ(read_all(path), own_pid_line());
}

// A holder that stalled past the stale age was taken over; its release must not remove the lock
// file of the process that now holds the lock.
TEST(DeviceLock, ReleaseLeavesAFileThatIsNotItsOwn) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> replace;
  } cases[] = {
      {"taken over by a sibling", [](const auto& p) {
         std::filesystem::remove(p);
         std::ofstream(p) << "4242\n";
       }},
      {"a link in its place", [](const auto& p) {
         std::filesystem::remove(p);
         std::filesystem::create_symlink("/nonexistent", p);
       }},
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    auto path = tmp.path() / "device.lock";
    auto lock = acquire_device_lock(tmp.path(), 0ms);
    ASSERT_TRUE(lock) << c.name;
    c.replace(path);
    release_device_lock(*lock);
    EXPECT_FALSE(lock->armed()) << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(path) || read_all(path) == "4242\n") << c.name;
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "device.lock.takeover")) << c.name;
  }
}

TEST(DeviceLock, ExcludesAnotherProcessUntilItReleases) {
  testing::TempDir tmp;
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char go;
    {
      auto lock = acquire_device_lock(tmp.path(), 0ms);
      char held = lock ? 'y' : 'n';
      [[maybe_unused]] auto w = ::write(to_parent[1], &held, 1);
      [[maybe_unused]] auto r = ::read(to_child[0], &go, 1);
    }
    [[maybe_unused]] auto w = ::write(to_parent[1], "r", 1);
    ::_exit(0);
  }
  char msg = 0;
  ASSERT_EQ(::read(to_parent[0], &msg, 1), 1);
  ASSERT_EQ(msg, 'y');
  auto blocked = acquire_device_lock(tmp.path(), 100ms);
  EXPECT_FALSE(blocked);
  EXPECT_EQ(read_all(tmp.path() / "device.lock"), std::to_string(child) + "\n");

  ASSERT_EQ(::write(to_child[1], "g", 1), 1);
  ASSERT_EQ(::read(to_parent[0], &msg, 1), 1);  // the child has released
  auto lock = acquire_device_lock(tmp.path(), 3000ms);
  EXPECT_TRUE(lock);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace signin
