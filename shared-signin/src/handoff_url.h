// The browser hand-off address and the rule that keeps its next path on the platform's origin.
#pragma once

#include <string>
#include <string_view>

namespace signin {

// Every byte but ASCII letters, digits and "-._~" becomes %XX (upper-case hex).
[[nodiscard]] std::string percent_encode_component(std::string_view text);

// A path on the same origin, beginning with exactly one "/": scheme and host are dropped.
[[nodiscard]] std::string sanitize_next_path(std::string_view text);

// The address that signs the page in from `ticket` and continues at `next_path`.
[[nodiscard]] std::string session_handoff_url(std::string_view ticket, std::string_view next_path);

}  // namespace signin
