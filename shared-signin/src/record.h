// The shared sign-in record that the sibling desktop apps keep in the desktop secret store.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace signin {

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;

  friend bool operator==(const SharedRecord&, const SharedRecord&) = default;
};

// The secret-store coordinates every sibling app uses, which is what makes the record shared.
struct VaultIds {
  std::string service;
  std::string account;
};

inline constexpr std::string_view VAULT_SERVICE = "org.velmo.desktop.signin";
inline constexpr std::string_view VAULT_ACCOUNT = "shared";
inline constexpr std::uint8_t RECORD_VERSION = 1;

[[nodiscard]] VaultIds vault_ids();

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
[[nodiscard]] std::int64_t now_ms();

// True when some byte of `text` lies outside the refresh-token alphabet.
[[nodiscard]] bool check_token_chars(std::string_view text);

[[nodiscard]] bool valid_user_id(std::string_view user_id);
[[nodiscard]] bool valid_refresh_token(std::string_view token);

// None when the user id or the token breaks its rule (the user id is judged first).
[[nodiscard]] std::optional<SharedRecord> make_shared_record(std::string_view user_id,
                                                             std::string_view refresh_token);

// The stored text: compact JSON, members in the fixed order v, user_id, refresh_token, updated_at.
[[nodiscard]] std::string shared_record_to_json(const SharedRecord& record);

// The record a stored text holds, or none when it is not a valid record.
[[nodiscard]] std::optional<SharedRecord> parse_shared_record(std::string_view text);

// A valid record, none (no record, or an invalid one), or the store's error text.
[[nodiscard]] std::expected<std::optional<SharedRecord>, std::string> read_shared_record(const VaultIds& ids);
[[nodiscard]] std::expected<void, std::string> vault_write(const VaultIds& ids, std::string_view text);
// A missing entry is success.
[[nodiscard]] std::expected<void, std::string> vault_delete(const VaultIds& ids);

}  // namespace signin
