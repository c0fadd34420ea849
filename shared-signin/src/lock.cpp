// The device lock: exclusive creation of one file in the sign-in directory, shared with siblings.
#include "shared_signin/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Looks at an existing lock file and takes it away when stale. A file that cannot be judged or
// removed counts as a live holder, so the wait stays bounded by the caller's time-out.
Holder clear_if_stale(const std::filesystem::path& path) {
  struct stat st {};
  // lstat: a link planted at the lock path is judged, and removed, as itself.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Holder::Gone : Holder::Live;
  auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  if (!lock_is_stale(mtime, wall_now())) return Holder::Live;
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Holder::Gone;
  return Holder::Live;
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
      int err = errno;
      return std::unexpected(LockError{LockError::Kind::Failed,
                                       std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"});
    }
    if (clear_if_stale(path) == Holder::Gone) continue;
    if (std::chrono::steady_clock::now() - start >= timeout)
      return std::unexpected(LockError{LockError::Kind::TimedOut, {}});
    std::this_thread::sleep_for(LOCK_POLL);
  }
}

}  // namespace signin
