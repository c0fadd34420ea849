// The sign-out marker file: read without the lock, written only under it.
#include "shared_signin/marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "framework/base/fd.h"
#include "framework/base/utf8.h"
#include "shared_signin/record.h"
#include "shared_signin/signin_dir.h"

namespace signin {

std::int64_t parse_signed_out_at(std::string_view text) {
  if (!fw::is_valid_utf8(text)) return 0;
  text = fw::trim_white_space(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulate downwards so that the most negative value fits.
  std::int64_t value = 0;
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    int digit = c - '0';
    if (value < (lowest + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == lowest) return 0;
  return -value;
}

std::int64_t next_signed_out_at(std::int64_t now, std::int64_t old) {
  std::int64_t raised = old == std::numeric_limits<std::int64_t>::max() ? old : old + 1;
  return std::max(now, raised);
}

namespace {

std::int64_t read_marker_in(int dir_fd) {
  // No following of links: a link planted in a shared temporary directory is no marker.
  fw::UniqueFd fd(::openat(dir_fd, MARKER_FILE_NAME.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return 0;
  std::string text;
  char buffer[256];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return parse_signed_out_at(text);
}

}  // namespace

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  // A directory that another user controls holds no marker of ours, whatever it says.
  auto dir_fd = open_signin_dir(dir, false);
  return dir_fd ? read_marker_in(dir_fd->get()) : 0;
}

void write_signed_out_at(const std::filesystem::path& dir, std::int64_t (*clock)()) {
  auto dir_fd = open_signin_dir(dir, true);
  if (!dir_fd) return;
  int at = dir_fd->get();
  std::int64_t value = next_signed_out_at(clock ? clock() : now_ms(), read_marker_in(at));
  // Readers take no lock: the new value goes to a file of its own and is renamed over the marker,
  // so a reader sees the old value or the new one, never an emptied file. The rename replaces a
  // planted link itself instead of writing through it.
  std::string temp = std::string(MARKER_FILE_NAME) + "." + std::to_string(::getpid()) + ".tmp";
  ::unlinkat(at, temp.c_str(), 0);  // left by a process of the same id that died mid-write
  fw::UniqueFd fd(::openat(at, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return;
  std::string text = std::to_string(value) + "\n";
  const bool written = fw::write_all(fd.get(), text).has_value();
  // A close can report a write that failed late (a full disk over the network).
  const bool whole = ::close(fd.release()) == 0 && written;
  if (!whole || ::renameat(at, temp.c_str(), at, MARKER_FILE_NAME.data()) != 0) ::unlinkat(at, temp.c_str(), 0);
}

}  // namespace signin
