// Closing and writing file descriptors.
#include "framework/base/fd.h"

#include <cerrno>
#include <unistd.h>

namespace fw {

// Closes what is held before taking `fd`; the default -1 leaves the owner empty.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<void, int> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    // Nothing taken leaves `data` as it was, so retrying could loop forever.
    if (n == 0) return std::unexpected(EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace fw
