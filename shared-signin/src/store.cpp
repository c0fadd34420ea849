// The sign-in context and the words of its errors.
#include "shared_signin/store.h"

#include "shared_signin/signin_dir.h"
#include "shared_signin/sso.h"

namespace signin {

std::expected<SigninStore, HttpsClientUnavailable> make_signin_store() {
  auto dir = signin_dir();
  auto vault = vault_ids();
  auto http = signin_http_client();
  if (!http) return std::unexpected(std::move(http.error()));
  return SigninStore{std::move(vault), std::move(dir), LOCK_TIMEOUT, std::move(*http)};
}

std::string signin_error_word(const SigninError& error) {
  switch (error.kind) {
    case SigninError::Kind::Busy: return "busy";
    case SigninError::Kind::Refused: return "refused";
    case SigninError::Kind::NoVault: return "no-vault";
    case SigninError::Kind::Other: return error.text;
  }
  return error.text;
}

}  // namespace signin
