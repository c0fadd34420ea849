// The sign-out marker file: read without the lock, written only under it.
#include "shared_signin/marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "shared_signin/record.h"
#include "shared_signin/signin_dir.h"
#include "shared_signin/text.h"

namespace signin {

std::int64_t parse_signed_out_at(std::string_view text) {
  if (!is_valid_utf8(text)) return 0;
  text = trim_unicode_whitespace(text);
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

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  // No following of links: a link planted in a shared temporary directory is no marker.
  int fd = ::open((dir / MARKER_FILE_NAME).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  char buffer[256];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return 0;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_signed_out_at(text);
}

void write_signed_out_at(const std::filesystem::path& dir, std::int64_t (*clock)()) {
  (void)create_dir_all(dir, 0777);
  std::int64_t value = next_signed_out_at(clock ? clock() : now_ms(), read_signed_out_at(dir));
  // Readers take no lock: the new value goes to a file of its own and is renamed over the marker,
  // so a reader sees the old value or the new one, never an emptied file. The rename replaces a
  // planted link itself instead of writing through it.
  auto marker = dir / MARKER_FILE_NAME;
  auto temp = dir / (std::string(MARKER_FILE_NAME) + "." + std::to_string(::getpid()) + ".tmp");
  ::unlink(temp.c_str());  // left by a process of the same id that died mid-write
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string text = std::to_string(value) + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bool whole = ::close(fd) == 0 && done == text.size();
  if (!whole || ::rename(temp.c_str(), marker.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace signin
