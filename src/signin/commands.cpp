// The five sign-in commands and their blocking jobs.
#include "shell/signin/commands.h"

#include <functional>

#include "framework/app/runtime.h"
#include "framework/base/utf8.h"
#include "shared_signin/last_seen.h"
#include "shared_signin/lock.h"
#include "shared_signin/marker.h"
#include "shared_signin/record.h"
#include "shared_signin/signin_dir.h"
#include "shared_signin/signin_log.h"
#include "shared_signin/signout.h"
#include "shared_signin/sso.h"
#include "shared_signin/startup.h"
#include "shared_signin/store.h"
#include "shell/gate/own_page.h"

namespace shell {
namespace {

using signin::SigninError;

constexpr std::string_view NOT_OWN_PAGE = "no";
constexpr std::string_view JOB_NOT_JOINED = "worker";
constexpr std::string_view LOG_WRITTEN = ": shared record written";
constexpr std::string_view LOG_FORGET_REMOVED = "forget: record removed";
constexpr std::string_view LOG_FORGET_NONE = "forget: no record";
constexpr std::string_view LOG_FORGET_PREFIX = "forget: ";
constexpr std::string_view LOG_FORGET_HERE = "forget: this app clears its cookies now";

// Where the page's session comes from: an access token to mint a ticket with, or a ticket.
struct SessionSource {
  std::string_view topic;       // the log line's topic
  std::string_view empty_word;  // the answer for a blank credential
  bool mint_first;
};
constexpr SessionSource FROM_ACCESS_TOKEN{"mint", "bad-token", true};
constexpr SessionSource FROM_TICKET{"adopt", "bad-ticket", false};

SigninError from_sso(signin::SsoError error) {
  switch (error) {
    case signin::SsoError::Refused: return SigninError::refused();
    case signin::SsoError::Unavailable: return SigninError::other("unavailable");
    case signin::SsoError::BadReply: return SigninError::other("bad-reply");
  }
  return SigninError::other("bad-reply");
}

// Each job has its own store and HTTPS client, so jobs running at once share nothing but the lock.
// A job without an HTTPS client ends as one that did not run: it answers "worker".
std::expected<signin::SigninStore, std::string> job_store(std::filesystem::path dir) {
  auto http = signin::signin_http_client();
  if (!http) return std::unexpected(std::string(JOB_NOT_JOINED));
  return signin::SigninStore{signin::vault_ids(), std::move(dir), signin::LOCK_TIMEOUT, std::move(*http)};
}

std::expected<void, SigninError> write_session_under_lock(const signin::SigninStore& store,
                                                          std::string_view credential, const SessionSource& source) {
  std::string minted;
  std::string_view ticket = credential;
  if (source.mint_first) {
    // Sent as received: only blankness is judged here, the platform judges the rest.
    auto t = signin::mint_ticket(store.http, credential);
    if (!t) return std::unexpected(from_sso(t.error()));
    minted = std::move(*t);
    ticket = minted;
  }
  auto session = signin::client_session(store.http, ticket);
  if (!session) return std::unexpected(from_sso(session.error()));
  auto record = signin::make_shared_record(session->user_id, session->refresh_token);
  if (!record) return std::unexpected(SigninError::no_vault());
  if (!signin::vault_write(store.vault, signin::shared_record_to_json(*record))) return std::unexpected(SigninError::no_vault());
  return {};
}

std::expected<void, SigninError> write_session(const signin::SigninStore& store, std::string_view credential,
                                               const SessionSource& source) {
  if (fw::trim_white_space(credential).empty())
    return std::unexpected(SigninError::other(std::string(source.empty_word)));
  auto lock = signin::acquire_device_lock(store.dir, store.lock_timeout);
  if (!lock) return std::unexpected(SigninError::busy());
  auto written = write_session_under_lock(store, credential, source);
  signin::release_device_lock(*lock);
  return written;
}

SigninJobResult publish_job(std::filesystem::path dir, std::string_view credential, const SessionSource& source) {
  auto store = job_store(std::move(dir));
  if (!store) return std::unexpected(std::move(store.error()));
  auto written = write_session(*store, credential, source);
  std::string line(source.topic);
  if (written) {
    signin::signin_log(line.append(LOG_WRITTEN));
    return true;
  }
  std::string word = signin::signin_error_word(written.error());
  signin::signin_log(line.append(": ").append(word));
  return std::unexpected(std::move(word));
}

void answer(fw::Invoke& call, const SigninJobResult& result) {
  if (result)
    call.resolve(*result);
  else
    call.reject(result.error());
}

using JobThen = std::move_only_function<void(fw::Invoke& call, SigninJobResult result)>;

// Hands `job` to the blocking pool and the call to its continuation: no runtime worker waits
// while the job holds the lock or the HTTPS requests run.
void run_job(fw::Invoke& call, std::move_only_function<SigninJobResult()> job, JobThen then) {
  fw::run_blocking_job<SigninJobResult>(
      std::move(job), [call = std::move(call), then = std::move(then)](
                          std::expected<SigninJobResult, fw::JoinError> joined) mutable {
        then(call, joined ? std::move(*joined) : SigninJobResult(std::unexpected(std::string(JOB_NOT_JOINED))));
      });
}

void run_forget_job(fw::Invoke& call, JobThen then) {
  if (!signin::shared_signin_enabled()) return then(call, false);
  run_job(call, [dir = signin::signin_dir()]() mutable { return forget_job(std::move(dir)); }, std::move(then));
}

using PublishJob = SigninJobResult (*)(std::filesystem::path, std::string);

void publish_command(fw::Invoke& call, std::string_view key, PublishJob job) {
  auto window = call.calling_window();
  if (!window) return call.reject(window.error());
  auto credential = call.arg<std::string>(key);
  if (!credential) return call.reject(credential.error());
  if (!is_panel_page(call)) return call.reject(std::string(NOT_OWN_PAGE));
  if (!signin::shared_signin_enabled()) return call.resolve(false);
  run_job(call,
          [job, dir = signin::signin_dir(), credential = std::move(*credential)]() mutable {
            return job(std::move(dir), std::move(credential));
          },
          answer);
}

}  // namespace

SigninJobResult mint_job(std::filesystem::path dir, std::string access_token) {
  return publish_job(std::move(dir), access_token, FROM_ACCESS_TOKEN);
}

SigninJobResult adopt_job(std::filesystem::path dir, std::string ticket) {
  return publish_job(std::move(dir), ticket, FROM_TICKET);
}

SigninJobResult forget_job(std::filesystem::path dir) {
  auto store = job_store(std::move(dir));
  if (!store) return std::unexpected(std::move(store.error()));
  auto existed = signin::shared_signout(*store);
  if (!existed) {
    std::string word = signin::signin_error_word(existed.error());
    signin::signin_log(std::string(LOG_FORGET_PREFIX) + word);
    return std::unexpected(std::move(word));
  }
  signin::signin_log(*existed ? LOG_FORGET_REMOVED : LOG_FORGET_NONE);
  return *existed;
}

void velmo_signin_state(fw::Invoke& call) {
  if (!own_page_window(call, NOT_OWN_PAGE)) return;
  bool signed_in = false;
  if (signin::shared_signin_enabled()) {
    auto record = signin::read_shared_record(signin::vault_ids());
    signed_in = record && record->has_value();
  }
  call.resolve(nlohmann::json{{"signed_in", signed_in}});
}

void velmo_signin_mint(fw::Invoke& call) { publish_command(call, "access", mint_job); }

void velmo_signin_share(fw::Invoke& call) { publish_command(call, "ticket", adopt_job); }

void velmo_signin_forget(fw::Invoke& call) {
  if (!own_page_window(call, NOT_OWN_PAGE)) return;
  run_forget_job(call, answer);
}

void velmo_signin_forget_here(fw::Invoke& call) {
  auto window = own_page_window(call, NOT_OWN_PAGE);
  if (!window) return;
  run_forget_job(call, [window = std::move(*window)](fw::Invoke& call, SigninJobResult removed) {
    if (!removed) return call.reject(removed.error());
    // This app's own sign-out is not news to the watch.
    signin::last_seen_signout().store(signin::read_signed_out_at(signin::signin_dir()));
    signin::signin_log(LOG_FORGET_HERE);
    // Always the built-in panel address, not the start address: a fresh sign-in begins there.
    if (const auto& panel = panel_address())
      (void)window.clear_browsing_data_and_load(*panel);
    else
      (void)window.clear_browsing_data();
    call.resolve(*removed);
  });
}

}  // namespace shell
