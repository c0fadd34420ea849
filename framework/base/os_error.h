// How an errno value reads wherever the system reports one.
#pragma once

#include <string>

namespace fw {

// "<the system's text> (os error N)".
[[nodiscard]] std::string os_error_text(int err);

}  // namespace fw
