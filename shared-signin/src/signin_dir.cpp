// The sign-in directory: the same path for every sibling app of one desktop user.
#include "shared_signin/signin_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared_signin/text.h"

namespace signin {
namespace {

constexpr std::string_view DIR_PREFIX = "velmo-signin-";

std::optional<std::string> env_bytes(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool set_and_not_empty(const std::optional<std::string>& v) { return v && !v->empty(); }

bool is_dir(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

SigninDirEnv SigninDirEnv::from_process() {
  return {env_bytes("VELMO_SIGNIN_DIR"), env_bytes("XDG_RUNTIME_DIR"), env_bytes("HOME"), env_bytes("TMPDIR")};
}

std::uint32_t home_hash(std::string_view text) {
  std::uint32_t h = 0x84222325u;
  for (unsigned char b : text) h = (h ^ b) * 0x1b3u;
  return h;
}

std::filesystem::path signin_dir(const SigninDirEnv& env) {
  if (set_and_not_empty(env.velmo_signin_dir)) return std::filesystem::path(*env.velmo_signin_dir);
  std::filesystem::path base;
  if (set_and_not_empty(env.xdg_runtime_dir))
    base = *env.xdg_runtime_dir;
  else
    base = env.tmpdir ? *env.tmpdir : std::string("/tmp");
  // Siblings hash HOME as text: a HOME that is not UTF-8 counts as absent.
  std::string_view home = env.home && is_valid_utf8(*env.home) ? std::string_view(*env.home) : std::string_view();
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", home_hash(home));
  return base / (std::string(DIR_PREFIX) + hex);
}

std::filesystem::path signin_dir() { return signin_dir(SigninDirEnv::from_process()); }

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::expected<void, std::string> create_dir_all(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return std::unexpected(os_error_text(ENOENT));
  // The directory nearly always exists already: one stat instead of a failing mkdir and a stat.
  if (is_dir(dir)) return {};
  if (::mkdir(dir.c_str(), mode) == 0) return {};
  int err = errno;
  if (err == EEXIST) {
    if (is_dir(dir)) return {};
    return std::unexpected(os_error_text(EEXIST));
  }
  if (err != ENOENT) return std::unexpected(os_error_text(err));
  auto parent = dir.parent_path();
  if (parent.empty() || parent == dir) return std::unexpected(os_error_text(err));
  if (auto made = create_dir_all(parent, mode); !made) return made;
  if (::mkdir(dir.c_str(), mode) == 0 || (errno == EEXIST && is_dir(dir))) return {};
  return std::unexpected(os_error_text(errno));
}

}  // namespace signin
