// The sign-in directory: the same path for every sibling app of one desktop user.
#include "shared_signin/signin_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "framework/base/os_error.h"
#include "framework/base/utf8.h"
#include "shared_signin/signin_log.h"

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

constexpr std::string_view NOT_USED = "sign-in directory {} not used: {}";

// The watch reads the marker every 1.5 s: a directory that stays refused is reported once.
void log_refusal_once(const std::filesystem::path& dir, std::string_view why) {
  std::string line(NOT_USED);
  line.replace(line.find("{}"), 2, dir.string());
  line.replace(line.find("{}"), 2, why);
  static std::mutex mutex;
  static std::set<std::string>* logged = new std::set<std::string>;  // outlives every thread
  {
    std::lock_guard hold(mutex);
    if (!logged->insert(line).second) return;
  }
  signin_log(line);
}

std::unexpected<std::string> refuse(const std::filesystem::path& dir, std::string why) {
  log_refusal_once(dir, why);
  return std::unexpected(std::move(why));
}

// 0, or the errno of a failed mkdir; an existing directory counts as made. The directory itself
// is private from the start; its parents are left to the umask.
int make_leaf(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return 0;
  int err = errno;
  return err == EEXIST && is_dir(dir) ? 0 : err;
}

std::expected<void, std::string> make_signin_dir(const std::filesystem::path& dir) {
  int err = make_leaf(dir);
  auto parent = dir.parent_path();
  if (err == ENOENT && !parent.empty() && parent != dir) {
    if (auto parents = create_dir_all(parent, 0777); !parents) return parents;
    err = make_leaf(dir);
  }
  if (err != 0) return std::unexpected(fw::os_error_text(err));
  return {};
}

}  // namespace

std::expected<fw::UniqueFd, std::string> open_signin_dir(const std::filesystem::path& dir, bool make) {
  if (dir.empty()) return std::unexpected(fw::os_error_text(ENOENT));
  // Judged once it is open: a name swapped for another directory after the check cannot matter,
  // because every file in it is reached through this descriptor. It nearly always exists already.
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  fw::UniqueFd fd(::open(dir.c_str(), flags));
  if (!fd && errno == ENOENT && make) {
    if (auto made = make_signin_dir(dir); !made) return std::unexpected(made.error());
    fd.reset(::open(dir.c_str(), flags));
  }
  if (!fd) {
    int err = errno;
    if (err == ELOOP || err == ENOTDIR) return refuse(dir, "not a real directory");
    return std::unexpected(fw::os_error_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(fw::os_error_text(errno));
  if (st.st_uid != ::geteuid()) return refuse(dir, "owned by another user");
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
    return refuse(dir, "cannot be made private: " + fw::os_error_text(errno));
  return fd;
}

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
  std::string_view home = env.home && fw::is_valid_utf8(*env.home) ? std::string_view(*env.home) : std::string_view();
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", home_hash(home));
  return base / (std::string(DIR_PREFIX) + hex);
}

std::filesystem::path signin_dir() { return signin_dir(SigninDirEnv::from_process()); }


std::expected<void, std::string> create_dir_all(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return std::unexpected(fw::os_error_text(ENOENT));
  // The directory nearly always exists already: one stat instead of a failing mkdir and a stat.
  if (is_dir(dir)) return {};
  if (::mkdir(dir.c_str(), mode) == 0) return {};
  int err = errno;
  if (err == EEXIST) {
    if (is_dir(dir)) return {};
    return std::unexpected(fw::os_error_text(EEXIST));
  }
  if (err != ENOENT) return std::unexpected(fw::os_error_text(err));
  auto parent = dir.parent_path();
  if (parent.empty() || parent == dir) return std::unexpected(fw::os_error_text(err));
  if (auto made = create_dir_all(parent, mode); !made) return made;
  if (::mkdir(dir.c_str(), mode) == 0 || (errno == EEXIST && is_dir(dir))) return {};
  return std::unexpected(fw::os_error_text(errno));
}

}  // namespace signin
