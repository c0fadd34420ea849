// The device lock: exclusive creation of one file in the sign-in directory, shared with siblings.
#include "shared_signin/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/base/fd.h"
#include "framework/base/os_error.h"
#include "shared_signin/signin_dir.h"

namespace signin {

using fw::UniqueFd;

struct DeviceLock::Held {
  UniqueFd dir;   // the judged sign-in directory; every name below is resolved in it
  UniqueFd file;  // the lock file this holder made, kept open to renew its time
  dev_t dev = 0;
  ino_t ino = 0;
};

namespace {

constexpr auto TAKEOVER_GUARD_WAIT = std::chrono::milliseconds(200);
constexpr auto TAKEOVER_GUARD_POLL = std::chrono::milliseconds(1);

std::chrono::nanoseconds wall_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void renew(const DeviceLock::Held& held) { ::futimens(held.file.get(), nullptr); }

// One keeper thread per process renews every lock the process holds, through the open file and
// never by name: after a take-over the name may stand for another's file. It is started with the
// first lock and stays; a thread per lock would cost more than the whole uncontended acquire and
// release.
struct Keeper {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<DeviceLock::Held*> locks;
  bool running = false;  // whether this process has the thread; a forked child has none
};

Keeper& keeper() {
  static Keeper* k = [] {
    auto* made = new Keeper;  // outlives the detached thread that waits on it
    // A child forked while another thread held the mutex would find it locked for ever.
    ::pthread_atfork([] { keeper().mutex.lock(); }, [] { keeper().mutex.unlock(); },
                     [] {
                       // The parent's thread is not in the child, and nor are the waits on the
                       // condition it left behind.
                       Keeper& child = keeper();
                       child.running = false;
                       new (&child.wake) std::condition_variable;
                       child.mutex.unlock();
                     });
    return made;
  }();
  return *k;
}

void keep_fresh() {
  auto& k = keeper();
  std::unique_lock hold(k.mutex);
  // Every lock is renewed at most one period after it was made and then once a period. Nothing
  // wakes the thread early: taking a lock costs no switch to it.
  while (true) {
    k.wake.wait_for(hold, LOCK_KEEP_FRESH_EVERY);
    for (const auto* held : k.locks) renew(*held);
  }
}

void start_keeping(DeviceLock::Held* held) {
  auto& k = keeper();
  std::lock_guard hold(k.mutex);
  k.locks.push_back(held);
  if (!k.running) {
    try {
      std::thread(keep_fresh).detach();
      k.running = true;
    } catch (const std::system_error&) {
      // No thread to be had: the lock is still renewed before each request.
    }
  }
}

void stop_keeping(DeviceLock::Held* held) {
  auto& k = keeper();
  std::lock_guard hold(k.mutex);
  std::erase(k.locks, held);
}

enum class Holder { Live, Gone };

// A file's age judged against the wall clock; none when it cannot be read (errno tells why).
std::optional<bool> stale_file(int dir, const char* name) {
  struct stat st {};
  // Not following: a link planted at the name is judged, and later removed, as itself.
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return lock_is_stale(mtime, wall_now());
}

std::string guard_name() { return std::string(LOCK_FILE_NAME) + std::string(TAKEOVER_SUFFIX); }

// Takes the take-over guard once; a guard left by a process that died inside its take-over (held
// for microseconds at most) is cleared when it is stale, for a later try.
bool try_takeover_guard(int dir, const std::string& guard) {
  UniqueFd fd(::openat(dir, guard.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd) return true;
  if (errno == EEXIST && stale_file(dir, guard.c_str()).value_or(false)) ::unlinkat(dir, guard.c_str(), 0);
  return false;
}

// Looks at an existing lock file and takes it away when stale. A file that cannot be judged or
// removed counts as a live holder, so the wait stays bounded by the caller's time-out; so does
// one that is gone by the time it is looked at, which makes the caller pause before it tries
// again instead of spinning against a holder that is coming and going.
//
// Two waiters that both judged the same file stale must not both remove "it": the second would
// remove the first one's fresh lock and both would hold. So the removal happens only under a
// take-over guard, and the file is judged again once the guard is held.
Holder clear_if_stale(int dir) {
  const char* name = LOCK_FILE_NAME.data();
  if (!stale_file(dir, name).value_or(false)) return Holder::Live;

  auto guard = guard_name();
  if (!try_takeover_guard(dir, guard)) return Holder::Live;
  Holder result = Holder::Live;
  if (stale_file(dir, name).value_or(false) && (::unlinkat(dir, name, 0) == 0 || errno == ENOENT))
    result = Holder::Gone;
  ::unlinkat(dir, guard.c_str(), 0);
  return result;
}

bool still_the_one_made(const DeviceLock::Held& held) {
  struct stat st {};
  return ::fstatat(held.dir.get(), LOCK_FILE_NAME.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == held.dev &&
         st.st_ino == held.ino;
}

// Removes the lock file only when the name still stands for the file this holder made: if it was
// ever taken over (this holder stalled past the stale age), the file there now is another's.
// Under the take-over guard, so that no take-over can replace the file between the look and the
// removal.
void remove_own_lock_file(const DeviceLock::Held& held) {
  auto guard = guard_name();
  auto until = std::chrono::steady_clock::now() + TAKEOVER_GUARD_WAIT;
  bool guarded = try_takeover_guard(held.dir.get(), guard);
  while (!guarded && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(TAKEOVER_GUARD_POLL);
    guarded = try_takeover_guard(held.dir.get(), guard);
  }
  // A guard that stays taken was left by a process that died in it. The own file was renewed
  // within the last few seconds, so no take-over can be under way on it, and it is still removed.
  if (still_the_one_made(held)) ::unlinkat(held.dir.get(), LOCK_FILE_NAME.data(), 0);
  if (guarded) ::unlinkat(held.dir.get(), guard.c_str(), 0);
}

}  // namespace

DeviceLock::DeviceLock(std::filesystem::path path, std::unique_ptr<Held> held)
    : path_(std::move(path)), held_(std::move(held)) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)), held_(std::move(other.held_)) {}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

void release_device_lock(DeviceLock& lock) {
  if (!lock.held_) return;
  auto held = std::move(lock.held_);
  // Once out of the keeper's list its file is never touched again, so it may be closed.
  stop_keeping(held.get());
  remove_own_lock_file(*held);
}

void keep_held_locks_fresh() {
  auto& k = keeper();
  std::lock_guard hold(k.mutex);
  for (const auto* held : k.locks) renew(*held);
}

bool lock_is_stale(std::chrono::nanoseconds mtime, std::chrono::nanoseconds now) {
  // A file dated in the future is never stale; exactly 20 s old is not stale yet.
  return now > mtime && now - mtime > LOCK_STALE_AFTER;
}

std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                         std::chrono::milliseconds timeout) {
  auto opened = open_signin_dir(dir, true);
  if (!opened) return std::unexpected(LockError{LockError::Kind::Failed, opened.error()});
  auto held = std::make_unique<DeviceLock::Held>();
  held->dir = std::move(*opened);
  const int at = held->dir.get();
  const char* name = LOCK_FILE_NAME.data();
  auto start = std::chrono::steady_clock::now();
  while (true) {
    // O_EXCL never follows a link at the path, so a planted one cannot redirect the write.
    UniqueFd fd(::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
      std::string pid = std::to_string(::getpid()) + "\n";
      (void)fw::write_all(fd.get(), pid);  // the pid is for people who look; the file itself is the lock
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) {
        int err = errno;
        ::unlinkat(at, name, 0);
        return std::unexpected(LockError{LockError::Kind::Failed, fw::os_error_text(err)});
      }
      held->file = std::move(fd);
      held->dev = st.st_dev;
      held->ino = st.st_ino;
      start_keeping(held.get());
      return DeviceLock(dir / LOCK_FILE_NAME, std::move(held));
    }
    if (errno != EEXIST) {
      return std::unexpected(LockError{LockError::Kind::Failed, fw::os_error_text(errno)});
    }
    if (clear_if_stale(at) == Holder::Gone) continue;
    if (std::chrono::steady_clock::now() - start >= timeout)
      return std::unexpected(LockError{LockError::Kind::TimedOut, {}});
    std::this_thread::sleep_for(LOCK_POLL);
  }
}

}  // namespace signin
