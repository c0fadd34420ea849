// The device lock: exclusive creation of one file in the sign-in directory, shared with siblings.
#include "shared_signin/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ctime>
#include <thread>

#include "shared_signin/signin_dir.h"

namespace signin {
namespace {

std::chrono::nanoseconds wall_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

enum class Holder { Live, Gone };

// A file's age judged against the wall clock; none when it cannot be read.
std::optional<bool> stale_file(const std::filesystem::path& path) {
  struct stat st {};
  // lstat: a link planted at the path is judged, and later removed, as itself.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return lock_is_stale(mtime, wall_now());
}

// Looks at an existing lock file and takes it away when stale. A file that cannot be judged or
// removed counts as a live holder, so the wait stays bounded by the caller's time-out.
//
// Two waiters that both judged the same file stale must not both remove "it": the second would
// remove the first one's fresh lock and both would hold. So the removal happens only under a
// take-over guard, and the file is judged again once the guard is held.
Holder clear_if_stale(const std::filesystem::path& path) {
  auto judged = stale_file(path);
  if (!judged) return errno == ENOENT ? Holder::Gone : Holder::Live;
  if (!*judged) return Holder::Live;

  auto guard = path;
  guard += TAKEOVER_SUFFIX;
  int fd = ::open(guard.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A guard left by a process that died during its take-over (held for microseconds at most).
    if (errno == EEXIST && stale_file(guard).value_or(false)) ::unlink(guard.c_str());
    return Holder::Live;
  }
  ::close(fd);
  auto again = stale_file(path);
  Holder result = Holder::Live;
  if (!again) {
    result = errno == ENOENT ? Holder::Gone : Holder::Live;
  } else if (*again && (::unlink(path.c_str()) == 0 || errno == ENOENT)) {
    result = Holder::Gone;
  }
  ::unlink(guard.c_str());
  return result;
}

}  // namespace

DeviceLock::~DeviceLock() { release_device_lock(*this); }

void release_device_lock(DeviceLock& lock) {
  if (!lock.armed_) return;
  ::unlink(lock.path_.c_str());
  lock.armed_ = false;
}

bool lock_is_stale(std::chrono::nanoseconds mtime, std::chrono::nanoseconds now) {
  // A file dated in the future is never stale; exactly 20 s old is not stale yet.
  return now > mtime && now - mtime > LOCK_STALE_AFTER;
}

std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                         std::chrono::milliseconds timeout) {
  if (auto made = create_dir_all(dir, 0777); !made)
    return std::unexpected(LockError{LockError::Kind::Failed, made.error()});
  ::chmod(dir.c_str(), 0700);
  auto path = dir / LOCK_FILE_NAME;
  auto start = std::chrono::steady_clock::now();
  while (true) {
    // O_EXCL never follows a link at the path, so a planted one cannot redirect the write.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      std::string pid = std::to_string(::getpid()) + "\n";
      [[maybe_unused]] auto written = ::write(fd, pid.data(), pid.size());
      ::close(fd);
      return DeviceLock(path);
    }
    if (errno != EEXIST) {
      return std::unexpected(LockError{LockError::Kind::Failed, os_error_text(errno)});
    }
    if (clear_if_stale(path) == Holder::Gone) continue;
    if (std::chrono::steady_clock::now() - start >= timeout)
      return std::unexpected(LockError{LockError::Kind::TimedOut, {}});
    std::this_thread::sleep_for(LOCK_POLL);
  }
}

}  // namespace signin
