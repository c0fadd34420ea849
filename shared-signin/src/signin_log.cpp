// The sign-in log on standard error.
#include "shared_signin/signin_log.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace signin {

void signin_log(std::string_view text) {
  std::string line;
  line.reserve(LOG_PREFIX.size() + text.size() + 1);
  line.append(LOG_PREFIX).append(text).push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed standard error loses the log, not the sign-in
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace signin
