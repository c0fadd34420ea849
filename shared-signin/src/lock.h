// The device lock: a lock file that keeps the sibling apps from rewriting the record at once.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace signin {

inline constexpr std::string_view LOCK_FILE_NAME = "device.lock";
inline constexpr auto LOCK_STALE_AFTER = std::chrono::seconds(20);
inline constexpr auto LOCK_POLL = std::chrono::milliseconds(40);
// Beside the lock file while one waiter removes a stale lock file.
inline constexpr std::string_view TAKEOVER_SUFFIX = ".takeover";

// The guard of a held lock; dropping it releases the lock.
class DeviceLock {
 public:
  explicit DeviceLock(std::filesystem::path path) : path_(std::move(path)), armed_(true) {}
  DeviceLock(DeviceLock&& other) noexcept : path_(std::move(other.path_)), armed_(other.armed_) {
    other.armed_ = false;
  }
  DeviceLock& operator=(DeviceLock&&) = delete;
  DeviceLock(const DeviceLock&) = delete;
  ~DeviceLock();

  const std::filesystem::path& path() const { return path_; }
  bool armed() const { return armed_; }

 private:
  friend void release_device_lock(DeviceLock& lock);
  std::filesystem::path path_;
  bool armed_;
};

struct LockError {
  enum class Kind { TimedOut, Failed };
  Kind kind;
  std::string text;  // the system's error when the directory or the lock file could not be made
};

// Waits up to `timeout` (on the monotonic clock) for the lock in `dir`, taking over a lock file
// older than 20 s by the wall clock.
[[nodiscard]] std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                                       std::chrono::milliseconds timeout);

// Removes the lock file when the guard is armed, then disarms it.
void release_device_lock(DeviceLock& lock);

// Whether a lock file last modified at `mtime` is stale at wall-clock `now` (both since the epoch).
[[nodiscard]] bool lock_is_stale(std::chrono::nanoseconds mtime, std::chrono::nanoseconds now);

}  // namespace signin
