// The start-up hand-off, all of it under the device lock so that no sibling rotates the same
// refresh token meanwhile.
#include "shared_signin/startup.h"

#include <cstdlib>

#include "framework/base/utf8.h"
#include "shared_signin/handoff_url.h"
#include "shared_signin/last_seen.h"
#include "shared_signin/lock.h"
#include "shared_signin/marker.h"
#include "shared_signin/record.h"
#include "shared_signin/signin_log.h"
#include "shared_signin/store.h"

namespace signin {
namespace {

// Tries to turn the stored shared session into a ticket address at start-up. Under the device lock
// it reads the record, refreshes the session, stores the rotated token, mints a ticket and builds
// the address. A step that fails ends the chain with a StartupSigninStatus, which is logged as one
// word and returned as an empty optional. An HTTPS client that cannot be built is the exception
// and goes back to the caller as an error.
constexpr std::string_view LOG_OFF = "start: off";
constexpr std::string_view LOG_HANDOFF = "start: shared session → ticket hand-off";
constexpr std::string_view LOG_OWN_SIGNIN = "start: own sign-in ({})";

std::string own_signin_line(StartupSigninStatus status) {
  std::string line(LOG_OWN_SIGNIN);
  line.replace(line.find("{}"), 2, startup_status_word(status));
  return line;
}

// Steps from the record read to the hand-off address; the caller holds the device lock.
std::expected<std::string, StartupSigninStatus> handoff_under_lock(const SigninStore& store,
                                                                   std::string_view start_url) {
  using enum StartupSigninStatus;
  auto record = read_shared_record(store.vault);
  if (!record) return std::unexpected(NoVault);
  // An entry that exists but is invalid also ends here, because read_shared_record reports it as
  // none.
  if (!record->has_value()) return std::unexpected(NoRecord);
  const SharedRecord& old = **record;

  auto refreshed = refresh_session(store.http, old.refresh_token);
  if (!refreshed) {
    // Unavailable and BadReply both keep the record, so a later start can try again; Refused alone
    // removes it.
    if (refreshed.error() != SsoError::Refused) return std::unexpected(Offline);
    (void)vault_delete(store.vault);  // the platform ended the session; a failed delete changes nothing here
    return std::unexpected(Refused);
  }

  // The rotated token goes to the store before the ticket is asked for: the old one is spent.
  auto rotated = make_shared_record(old.user_id, refreshed->refresh_token);
  // A rotated token that breaks the token rule, say one of 10 bytes, is never written.
  if (!rotated) return std::unexpected(NoVault);
  if (!vault_write(store.vault, shared_record_to_json(*rotated))) return std::unexpected(NoVault);

  // Uses the short reply's access token, which is not stored; the record holds just the refresh
  // token.
  auto ticket = mint_ticket(store.http, refreshed->token);
  if (!ticket) {
    // By now the store holds the rotated token, so a network failure here leaves the next start a
    // current record.
    if (ticket.error() != SsoError::Refused) return std::unexpected(Offline);
    (void)vault_delete(store.vault);
    return std::unexpected(Refused);
  }
  return session_handoff_url(*ticket, sanitize_next_path(start_url));
}

}  // namespace

bool shared_signin_switch(std::optional<std::string_view> value) {
  // Unset or undecodable values leave the feature on.
  if (!value || !fw::is_valid_utf8(*value)) return true;
  // Only a trimmed "0" switches it off: " 0 " does, while "00", "false" and an empty value do not.
  return fw::trim_white_space(*value) != "0";
}

bool shared_signin_enabled() {
  const char* value = std::getenv(SWITCH_VARIABLE);
  return shared_signin_switch(value ? std::optional<std::string_view>(value) : std::nullopt);
}

std::string_view startup_status_word(StartupSigninStatus status) {
  switch (status) {
    case StartupSigninStatus::NoRecord: return "no-record";
    case StartupSigninStatus::Refused: return "refused";
    case StartupSigninStatus::Offline: return "offline";
    case StartupSigninStatus::Busy: return "busy";
    case StartupSigninStatus::NoVault: return "no-vault";
  }
  // Reached only by a value outside the enumerators. With no default case above, the compiler can
  // warn when a new status lacks its word.
  return "offline";
}

std::expected<RefreshReply, SsoError> refresh_session(const fw::HttpClient& client, std::string_view refresh_token) {
  nlohmann::json body = nlohmann::json::object();
  body["refreshToken"] = json_string_value(refresh_token);
  auto reply = platform_post(client, REFRESH_PATH, body);
  if (!reply) return std::unexpected(SsoError::Unavailable);
  auto value = read_json_reply(*reply);
  if (!value) return std::unexpected(value.error());
  const std::string* token = string_member(*value, "token");
  const std::string* rotated = string_member(*value, "refreshToken");
  // Empty strings pass this check; an empty rotated token is stopped later by make_shared_record.
  if (!token || !rotated) return std::unexpected(SsoError::BadReply);
  return RefreshReply{*token, *rotated};
}

std::expected<std::optional<std::string>, HttpsClientUnavailable> startup_handoff(std::string_view start_url) {
  if (!shared_signin_enabled()) {
    signin_log(LOG_OFF);
    return std::nullopt;
  }
  // Busy is the starting value, so it stands when the lock below is not obtained.
  std::expected<std::string, StartupSigninStatus> result = std::unexpected(StartupSigninStatus::Busy);
  {
    auto made = make_signin_store();
    // Returns before the marker is read or the lock is tried.
    if (!made) return std::unexpected(std::move(made.error()));
    const SigninStore& store = *made;
    // Before the lock and whatever follows: sign-outs made before this start are not news.
    last_seen_signout().store(read_signed_out_at(store.dir));
    if (auto lock = acquire_device_lock(store.dir, store.lock_timeout)) {
      // The lock is held across the store access and both platform requests, and released before
      // the result is logged.
      result = handoff_under_lock(store, start_url);
      release_device_lock(*lock);
    }
  }
  // The status goes to the log alone; the caller sees just an empty optional, the same as when the
  // feature is off.
  if (!result) {
    signin_log(own_signin_line(result.error()));
    return std::nullopt;
  }
  signin_log(LOG_HANDOFF);
  return std::move(*result);
}

}  // namespace signin
