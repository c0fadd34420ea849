// The context of one shared sign-in operation, and the error of the sign-in jobs.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/http/http_client.h"
#include "shared_signin/record.h"
#include "shared_signin/sso.h"

namespace signin {

inline constexpr auto LOCK_TIMEOUT = std::chrono::milliseconds(3000);

struct SigninStore {
  VaultIds vault;
  std::filesystem::path dir;
  std::chrono::milliseconds lock_timeout;
  fw::HttpClient http;
};

// Assembled for one operation: sign-in directory, vault coordinates, then a new HTTPS client;
// none when no HTTPS client can be built.
[[nodiscard]] std::expected<SigninStore, HttpsClientUnavailable> make_signin_store();

struct SigninError {
  enum class Kind { Busy, Refused, NoVault, Other };
  Kind kind;
  std::string text;  // Other only

  static SigninError busy() { return {Kind::Busy, {}}; }
  static SigninError refused() { return {Kind::Refused, {}}; }
  static SigninError no_vault() { return {Kind::NoVault, {}}; }
  static SigninError other(std::string text) { return {Kind::Other, std::move(text)}; }
};

// "busy", "refused", "no-vault", or the text of Other.
[[nodiscard]] std::string signin_error_word(const SigninError& error);

}  // namespace signin
