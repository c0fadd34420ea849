// Checks a file against a minisign signature made by the publisher's key (the format of the
// `minisign` tool), so that only installers the publisher signed are ever started.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace shell {

// The base64 line of a minisign.pub file: "Ed", the key id, the Ed25519 public key.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A .minisig file: the untrusted comment line, the signature line, the trusted comment line and
// the global signature line, which binds the trusted comment to the signature.
struct MinisignSignature {
  std::array<std::uint8_t, 2> algorithm{};  // "ED": over the BLAKE2b-512 digest; "Ed": legacy
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Errors are short reasons ("signature by another key"); the caller says what failed.
[[nodiscard]] std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view line);
[[nodiscard]] std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Verifies the whole content of the open file `fd` (read from offset 0, streamed) against
// `signature_text` by `public_key_line`. Only prehashed signatures are accepted.
[[nodiscard]] std::expected<void, std::string> verify_minisign_file(int fd, std::string_view public_key_line,
                                                                    std::string_view signature_text);

}  // namespace shell
