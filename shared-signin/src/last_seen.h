// The largest sign-out marker this process has already accounted for, shared by every thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace signin {

// Process-wide, initially 0. Stored by the start-up hand-off and by this app's own forget-here;
// raised only through `raise_last_seen`.
std::atomic<std::int64_t>& last_seen_signout();

// Raises `seen` to `marker` when the marker is greater, in one atomic step; true only for the
// caller that raised it, so exactly one caller handles a new marker.
bool raise_last_seen(std::atomic<std::int64_t>& seen, std::int64_t marker);

}  // namespace signin
