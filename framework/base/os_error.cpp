// The errno text.
#include "framework/base/os_error.h"

#include <cstring>

namespace fw {

std::string os_error_text(int err) {
  std::string text = std::strerror(err);
  text.append(" (os error ").append(std::to_string(err)).push_back(')');
  return text;
}

}  // namespace fw
