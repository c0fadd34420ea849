// The device lock: a lock file that keeps the sibling apps from rewriting the record at once.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace signin {

inline constexpr std::string_view LOCK_FILE_NAME = "device.lock";
inline constexpr auto LOCK_STALE_AFTER = std::chrono::seconds(20);
inline constexpr auto LOCK_POLL = std::chrono::milliseconds(40);
// How often a holder renews its lock file's modification time, well inside the stale age, so
// that a holder waiting on a slow platform or the Secret Service is never taken for a dead one.
inline constexpr auto LOCK_KEEP_FRESH_EVERY = std::chrono::seconds(4);
// Beside the lock file while one process removes a lock file: a stale one it takes over, or its
// own at release.
inline constexpr std::string_view TAKEOVER_SUFFIX = ".takeover";

struct LockError {
  enum class Kind { TimedOut, Failed };
  Kind kind;
  std::string text;  // the system's error when the directory or the lock file could not be made
};

// The guard of a held lock; dropping it releases the lock. While armed, a keeper thread renews
// the lock file's modification time.
class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&&) = delete;
  DeviceLock(const DeviceLock&) = delete;
  ~DeviceLock();

  const std::filesystem::path& path() const { return path_; }
  bool armed() const { return held_ != nullptr; }

  struct Held;

 private:
  DeviceLock(std::filesystem::path path, std::unique_ptr<Held> held);
  friend void release_device_lock(DeviceLock& lock);
  friend std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                                  std::chrono::milliseconds timeout);
  std::filesystem::path path_;
  std::unique_ptr<Held> held_;
};

// Waits up to `timeout` (on the monotonic clock) for the lock in `dir`, taking over a lock file
// older than 20 s by the wall clock. A directory that another user controls gives Failed.
[[nodiscard]] std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                                       std::chrono::milliseconds timeout);

// Removes the lock file when the guard is armed and the file is still the one it made, then
// disarms it.
void release_device_lock(DeviceLock& lock);

// Renews the modification time of every lock this process holds; called before each request to
// the platform, on top of the keeper's period.
void keep_held_locks_fresh();

// Whether a lock file last modified at `mtime` is stale at wall-clock `now` (both since the epoch).
[[nodiscard]] bool lock_is_stale(std::chrono::nanoseconds mtime, std::chrono::nanoseconds now);

}  // namespace signin
