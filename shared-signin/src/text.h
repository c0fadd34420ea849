// The sign-in commands' old names for the shared text rules, until they use them directly.
#pragma once

#include "framework/base/utf8.h"

namespace signin {

[[nodiscard]] inline std::string_view trim_unicode_whitespace(std::string_view text) { return fw::trim_white_space(text); }

}  // namespace signin
