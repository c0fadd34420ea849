// The last-seen sign-out marker and its compare-and-raise.
#include "shared_signin/last_seen.h"

namespace signin {

std::atomic<std::int64_t>& last_seen_signout() {
  static std::atomic<std::int64_t> value{0};
  return value;
}

bool raise_last_seen(std::atomic<std::int64_t>& seen, std::int64_t marker) {
  std::int64_t current = seen.load();
  while (marker > current) {
    // On failure `current` is reloaded: another caller may have raised it meanwhile.
    if (seen.compare_exchange_weak(current, marker)) return true;
  }
  return false;
}

}  // namespace signin
