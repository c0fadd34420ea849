// Where the sibling apps keep their shared lock file and sign-out marker.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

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

// The system's text for an errno value, as the sign-in files report it.
[[nodiscard]] std::string os_error_text(int err);

// Makes the directory and its missing parents with `mode` (the umask applies); an existing
// directory is success. Gives the system's error text.
[[nodiscard]] std::expected<void, std::string> create_dir_all(const std::filesystem::path& dir, mode_t mode);

}  // namespace signin
