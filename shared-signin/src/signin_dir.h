// Where the sibling apps keep their shared lock file and sign-out marker.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

#include "framework/base/fd.h"

namespace signin {

// The environment the directory is computed from; each field is the variable's raw bytes.
struct SigninDirEnv {
  std::optional<std::string> velmo_signin_dir;
  std::optional<std::string> xdg_runtime_dir;
  std::optional<std::string> home;
  std::optional<std::string> tmpdir;

  static SigninDirEnv from_process();
};

// The low 32 bits of the 64-bit FNV-1a hash of `text`.
[[nodiscard]] std::uint32_t home_hash(std::string_view text);

[[nodiscard]] std::filesystem::path signin_dir(const SigninDirEnv& env);
// The directory for this process's environment; it is not created.
[[nodiscard]] std::filesystem::path signin_dir();

// Opens the sign-in directory, first making it (and its missing parents) when `make` is set, and
// gives it only when the opened directory is one that no other user controls: a real directory,
// not a link, owned by this user and writable by nobody else. One that is ours but open to others
// is narrowed to 0700 first. Gives why not otherwise; a refusal is also logged, once per process
// and reason.
[[nodiscard]] std::expected<fw::UniqueFd, std::string> open_signin_dir(const std::filesystem::path& dir, bool make);

// Makes the directory and its missing parents with `mode` (the umask applies); an existing
// directory is success. Gives the system's error text.
[[nodiscard]] std::expected<void, std::string> create_dir_all(const std::filesystem::path& dir, mode_t mode);

}  // namespace signin
