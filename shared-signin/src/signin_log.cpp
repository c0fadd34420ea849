// The sign-in log on standard error.
#include "shared_signin/signin_log.h"

#include <string>
#include <unistd.h>

#include "framework/base/fd.h"

namespace signin {

void signin_log(std::string_view text) {
  std::string line;
  line.reserve(LOG_PREFIX.size() + text.size() + 1);
  line.append(LOG_PREFIX).append(text).push_back('\n');
  (void)fw::write_all(STDERR_FILENO, line);  // a closed standard error loses the log, not the sign-in
}

}  // namespace signin
