// A client of the freedesktop Secret Service: one secret per (service, account) pair.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// The attribute names that the common keyring libraries of other languages use for the pair, so
// that an application written with one of them finds the same item.
inline constexpr const char* SECRET_ATTR_SERVICE = "service";
inline constexpr const char* SECRET_ATTR_ACCOUNT = "username";

// A failure of the store, as its display text (never the secret itself).
struct SecretError {
  std::string text;
};

// Where one secret lives.
struct SecretEntry {
  std::string service;
  std::string account;
};

// The stored secret's bytes; none when no item matches. Any other failure is an error.
[[nodiscard]] std::expected<std::optional<std::string>, SecretError> secret_store_get(
    const SecretEntry& entry);

// Replaces the secret of the matching item, or creates one in the default collection.
[[nodiscard]] std::expected<void, SecretError> secret_store_set(const SecretEntry& entry,
                                                                std::string_view secret);

// Removes every matching item; none matching is success.
[[nodiscard]] std::expected<void, SecretError> secret_store_delete(const SecretEntry& entry);

}  // namespace fw
