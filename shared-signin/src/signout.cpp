// Sign-out everywhere, all of it under the device lock so no sibling rewrites the record meanwhile.
#include "shared_signin/signout.h"

#include "shared_signin/lock.h"
#include "shared_signin/marker.h"
#include "shared_signin/sso.h"

namespace signin {

std::expected<bool, SigninError> shared_signout(const SigninStore& store) {
  auto lock = acquire_device_lock(store.dir, store.lock_timeout);
  if (!lock) return std::unexpected(SigninError::busy());
  auto record = read_shared_record(store.vault);
  if (!record) return std::unexpected(SigninError::no_vault());
  bool existed = record->has_value();
  if (existed) {
    nlohmann::json body = nlohmann::json::object();
    body["everywhere"] = true;
    body["refreshToken"] = json_string_value((*record)->refresh_token);
    // The outcome does not matter: this device and its siblings sign out even when the
    // platform cannot be reached. The reply is dropped unread.
    (void)platform_post(store.http, LOGOUT_PATH, body);
  }
  if (!vault_delete(store.vault)) return std::unexpected(SigninError::no_vault());
  write_signed_out_at(store.dir);
  return existed;
}

}  // namespace signin
