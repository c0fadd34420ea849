// Sign-out everywhere: ends the shared session on the platform and on every sibling app.
#pragma once

#include <expected>

#include "shared_signin/store.h"

namespace signin {

// True when a shared record existed. Errors: Busy (no lock) or NoVault (the store failed).
[[nodiscard]] std::expected<bool, SigninError> shared_signout(const SigninStore& store);

}  // namespace signin
