// Self-update: the page hands over a signed installer in base64 chunks; once it is complete and
// verified, the shell starts it and exits.
#include "shell/update/update.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/base/ascii.h"
#include "framework/base/os_error.h"
#include "framework/base/utf8.h"
#include "shell/update/base64.h"
#include "shell/update/minisign.h"

namespace shell {
namespace {

constexpr std::size_t MAX_NAME_BYTES = 128;
constexpr std::array<std::string_view, 4> INSTALLER_SUFFIXES = {".exe", ".msi", ".appimage", ".deb"};
constexpr std::string_view OPENER = "xdg-open";
constexpr std::string_view FAILED_START = "Failed to start installer: ";

// Why begin will not use the update folder.
std::string unsafe_folder(const std::filesystem::path& folder, std::string_view why) {
  return "unsafe update folder " + path_text(folder) + ": " + std::string(why);
}

using fw::os_error_text;

bool kept_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// A directory is ours when we own it and nobody else may write into it: then nobody else can
// plant or swap a file in it between a check and a use.
std::optional<std::string> why_not_ours(int dir_fd) {
  struct stat st {};
  if (::fstat(dir_fd, &st) != 0) return os_error_text(errno);
  if (!S_ISDIR(st.st_mode)) return "not a real directory";
  if (st.st_uid != ::geteuid()) return "owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by other users";
  return std::nullopt;
}

// `prefix` and eight random letters or digits.
std::expected<std::string, std::string> unique_name(std::string_view prefix) {
  static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 8> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size()))
    return std::unexpected(os_error_text(errno));
  std::string name(prefix);
  for (unsigned char r : random) name.push_back(ALPHABET[r % ALPHABET.size()]);
  return name;
}

// Puts a new empty file at `name` in `dir_fd`, never opening what stood there: that may be an
// installer verified in an earlier run, still waiting under its second name for the desktop's
// package installer to read it, and it must keep its bytes. A link planted at the name is
// replaced, not followed.
std::expected<void, std::string> replace_with_empty_file(int dir_fd, const std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto temp = unique_name("." + name + ".");
    if (!temp) return std::unexpected(temp.error());
    fw::UniqueFd file(::openat(dir_fd, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (::renameat(dir_fd, temp->c_str(), dir_fd, name.c_str()) != 0) {
      const int err = errno;
      (void)::unlinkat(dir_fd, temp->c_str(), 0);
      return std::unexpected(os_error_text(err));
    }
    return {};
  }
  return std::unexpected(os_error_text(EEXIST));
}

struct OpenedDir {
  fw::UniqueFd fd;
  std::string name;
};

// A new directory of a unique name beginning `prefix` in `parent_fd`, mode 0700, made here and
// so ours alone.
std::expected<OpenedDir, std::string> make_private_dir(int parent_fd, const std::filesystem::path& parent,
                                                       std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = unique_name(prefix);
    if (!name) return std::unexpected(name.error());
    if (::mkdirat(parent_fd, name->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error_text(errno));
    }
    fw::UniqueFd fd(::openat(parent_fd, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Only a parent that others may write to lets the new name be swapped this soon.
    if (!fd) return std::unexpected(unsafe_folder(parent / *name, "replaced as it was made"));
    if (auto why = why_not_ours(fd.get())) return std::unexpected(unsafe_folder(parent / *name, *why));
    return OpenedDir{std::move(fd), std::move(*name)};
  }
  return std::unexpected(os_error_text(EEXIST));
}

struct UpdateFolder {
  fw::UniqueFd fd;
  std::filesystem::path path;
};

// "velmo-update" in the temporary directory when it is ours. The name is the same for every
// user, so anyone may have made it first: then a fresh private folder of our own is used instead,
// and an update never depends on what another user left there.
std::expected<UpdateFolder, std::string> open_update_folder(const std::filesystem::path& temp_dir) {
  std::error_code ec;
  std::filesystem::create_directories(temp_dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  fw::UniqueFd temp(::open(temp_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!temp) return std::unexpected(os_error_text(errno));
  const std::string shared(UPDATE_FOLDER);
  (void)::mkdirat(temp.get(), shared.c_str(), 0700);  // a failure shows in the open or the fallback
  fw::UniqueFd fd(::openat(temp.get(), shared.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd && !why_not_ours(fd.get())) return UpdateFolder{std::move(fd), temp_dir / shared};
  auto fresh = make_private_dir(temp.get(), temp_dir, shared + "-");
  if (!fresh) return std::unexpected(fresh.error());
  return UpdateFolder{std::move(fresh->fd), temp_dir / fresh->name};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The first directory from `dir` up to the root in which another user could rename or replace
// the entry below it: one that is not ours or root's, or that others may write to without the
// sticky bit. A path through such a directory can be pointed elsewhere after any check.
std::optional<std::filesystem::path> swappable_ancestor(const std::filesystem::path& dir) {
  std::error_code ec;
  auto at = std::filesystem::absolute(dir, ec);
  if (ec) return dir;
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return at;
    const bool trusted_owner = st.st_uid == 0 || st.st_uid == ::geteuid();
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
    if (!trusted_owner || others_write) return at;
    if (at == at.root_path() || !at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
  }
}

// Gives the verified file `name` of `folder` (open as `file`) a second name in a fresh folder of
// its own and makes it read-only. The download's name stays, as the page was told; but a later
// begin replaces that name rather than writing into it, and nobody else can write into the fresh
// folder, so what is started or opened there is what was checked. Answers the new path.
std::expected<std::filesystem::path, std::string> set_verified_apart(const UpdateDownload& download, int file,
                                                                     bool executable) {
  const auto folder_path = download.path->parent_path();
  auto fresh = make_private_dir(download.folder->get(), folder_path, "verified-");
  if (!fresh) return std::unexpected(fresh.error());
  const char* name = download.name.c_str();
  // The open file itself when /proc shows it; else its name, which only this user can change,
  // and the check below finds out whether it still led to the file that was verified.
  const auto open_file = "/proc/self/fd/" + std::to_string(file);
  if (::linkat(AT_FDCWD, open_file.c_str(), fresh->fd.get(), name, AT_SYMLINK_FOLLOW) != 0 &&
      ::linkat(download.folder->get(), name, fresh->fd.get(), name, 0) != 0)
    return std::unexpected(os_error_text(errno));
  struct stat checked {}, linked {};
  if (::fstat(file, &checked) != 0 || ::fstatat(fresh->fd.get(), name, &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(checked, linked))
    return std::unexpected(std::string(FAILED_VERIFICATION) + ": the file was replaced while it was checked");
  // Read-only for an AppImage too: it only needs to be run.
  if (::fchmod(file, executable ? 0555 : 0444) != 0) return std::unexpected(os_error_text(errno));
  return folder_path / fresh->name / download.name;
}

}  // namespace

UpdateSlot::Guard::~Guard() {
  if (!slot_) return;
  if (std::uncaught_exceptions() > exceptions_) slot_->poisoned_ = true;
  slot_->mutex_.unlock();
}

std::expected<UpdateSlot::Guard, std::string> UpdateSlot::lock() {
  mutex_.lock();
  if (poisoned_) {
    mutex_.unlock();
    return std::unexpected(std::string(STATE_POISONED));
  }
  return Guard(*this);
}

std::expected<std::string, std::string> sanitize_installer_name(std::string_view filename) {
  const auto sep = filename.find_last_of("/\\");
  if (sep != std::string_view::npos) filename.remove_prefix(sep + 1);
  std::string name;
  for (char c : filename)
    if (kept_name_char(c)) name.push_back(c);
  const auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return std::unexpected(std::string(BAD_INSTALLER_NAME));
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > MAX_NAME_BYTES) return std::unexpected(std::string(BAD_INSTALLER_NAME));
  return name;
}

bool is_installer_kind(std::string_view name) {
  const auto lower = fw::ascii_lowercase(name);
  for (auto suffix : INSTALLER_SUFFIXES)
    if (lower.ends_with(suffix)) return true;
  return false;
}

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return static_cast<std::int32_t>(std::min(percent, 100.0));
}

std::string update_progress_json(const UpdateProgress& p) {
  return R"({"received":)" + std::to_string(p.received) + R"(,"total":)" + std::to_string(p.total) +
         R"(,"percent":)" + std::to_string(p.percent) + "}";
}

InstallerStart installer_start(const std::filesystem::path& path) {
  const auto name = fw::ascii_lowercase(path.filename().native());
  InstallerStart start;
  start.command.stdout_to = fw::Stdio::Null;
  start.command.stderr_to = fw::Stdio::Null;
  if (name.ends_with(".exe") || name.ends_with(".msi")) {
    start.command.program = path.native();
    start.command.arg("/S").arg("/UPDATE").arg("/R");
    start.runs_itself = true;
  } else if (name.ends_with(".appimage")) {
    start.command.program = path.native();
    start.runs_itself = true;
    start.make_executable = true;
  } else {
    start.command.program = std::string(OPENER);
    start.command.arg(path.native());
  }
  return start;
}

std::string path_text(const std::filesystem::path& path) { return fw::to_valid_utf8(path.native()); }

std::filesystem::path system_temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

std::expected<std::filesystem::path, std::string> begin_update(UpdateSlot& slot, const UpdateBeginArgs& args,
                                                               const std::filesystem::path& temp_dir) {
  if (slot.installer_started()) return std::unexpected(std::string(INSTALLER_STARTED));
  auto name = sanitize_installer_name(args.filename);
  if (!name) return std::unexpected(name.error());
  if (!is_installer_kind(*name)) return std::unexpected(std::string(UNSUPPORTED_INSTALLER_KIND));
  auto folder = open_update_folder(temp_dir);
  if (!folder) return std::unexpected(folder.error());
  if (auto made = replace_with_empty_file(folder->fd.get(), *name); !made) return std::unexpected(made.error());
  auto path = folder->path / *name;
  auto download = slot.lock();
  if (!download) return std::unexpected(download.error());
  **download = UpdateDownload{.path = path,
                              .folder = std::make_shared<const fw::UniqueFd>(std::move(folder->fd)),
                              .name = std::move(*name),
                              .total = args.total,
                              .received = 0,
                              .signature = args.signature};
  return path;
}

namespace {

// Appends a chunk to the download: `decode` gives its bytes, or the error to answer with, and
// runs first, under the slot's lock.
template <class Decode>
std::expected<UpdateProgress, std::string> append_chunk(UpdateSlot& slot, Decode decode) {
  if (slot.installer_started()) return std::unexpected(std::string(INSTALLER_STARTED));
  UpdateProgress progress;
  {
    auto download = slot.lock();
    if (!download) return std::unexpected(download.error());
    auto bytes = decode(download->chunk_buffer());
    if (!bytes) return std::unexpected(bytes.error());
    if (!(*download)->path) return std::unexpected(std::string(NO_DOWNLOAD));
    fw::UniqueFd file(::openat((*download)->folder->get(), (*download)->name.c_str(),
                          O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::unexpected(os_error_text(errno));
    // A verified file is read-only, to root as well: a failed start may be tried again, and it
    // must start what was checked.
    if ((*download)->verified) {
      struct stat opened {}, verified {};
      if (::fstat(file.get(), &opened) != 0 || ::fstat((*download)->verified->file.get(), &verified) != 0 ||
          same_file(opened, verified))
        return std::unexpected(os_error_text(EACCES));
    }
    if (auto w = fw::write_all(file.get(), *bytes); !w) return std::unexpected(os_error_text(w.error()));
    (*download)->received += bytes->size();
    progress.received = (*download)->received;
    progress.total = (*download)->total;
  }
  progress.percent = progress_percent(progress.received, progress.total);
  return progress;
}

}  // namespace

std::expected<UpdateProgress, std::string> append_update_chunk(UpdateSlot& slot, std::string_view data) {
  return append_chunk(slot, [data](std::vector<std::uint8_t>& buffer) -> std::expected<std::string_view, std::string> {
    if (buffer.size() < base64_room(data.size())) buffer.resize(base64_room(data.size()));
    auto decoded = decode_base64_into(data, buffer);
    if (!decoded) return std::unexpected(decoded.error());
    return std::string_view(reinterpret_cast<const char*>(buffer.data()), *decoded);
  });
}

std::expected<UpdateProgress, std::string> append_update_bytes(UpdateSlot& slot, std::string_view bytes) {
  return append_chunk(slot, [bytes](std::vector<std::uint8_t>&) -> std::expected<std::string_view, std::string> {
    return bytes;
  });
}

std::expected<std::filesystem::path, std::string> start_update_installer(UpdateSlot& slot,
                                                                         std::string_view public_key) {
  UpdateDownload copy;
  {
    auto download = slot.lock();
    if (!download) return std::unexpected(download.error());
    if (!(*download)->path) return std::unexpected(std::string(NO_DOWNLOAD));
    copy = **download;
  }
  // Size, signature and mode are all taken from this one descriptor, never by path again; once
  // verified, the same open file is the one started.
  std::optional<fw::UniqueFd> opened;
  if (!copy.verified)
    opened.emplace(::openat(copy.folder->get(), copy.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  const int file = copy.verified ? copy.verified->file.get() : opened->get();
  struct stat st {};
  if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
      static_cast<std::uint64_t>(st.st_size) != copy.received)
    return std::unexpected(std::string(INCOMPLETE_DOWNLOAD));
  if (copy.total != 0 && copy.total != copy.received) return std::unexpected(std::string(SIZE_MISMATCH));
  if (auto verified = verify_minisign_file(file, public_key, copy.signature.value_or("")); !verified)
    return std::unexpected(std::string(FAILED_VERIFICATION) + ": " + verified.error());
  const bool executable = installer_start(*copy.path).make_executable;
  if (!copy.verified) {
    auto moved = set_verified_apart(copy, file, executable);
    if (!moved) return std::unexpected(moved.error());
    auto verified =
        std::make_shared<const VerifiedInstaller>(VerifiedInstaller{std::move(*opened), std::move(*moved)});
    auto download = slot.lock();
    if (!download) return std::unexpected(download.error());
    // A later install starts this file again; a begin since then has its own download.
    if ((*download)->folder == copy.folder && (*download)->name == copy.name && !(*download)->verified)
      (*download)->verified = verified;
    copy.verified = std::move(verified);
  }
  const auto& path = copy.verified->path;
  auto start = installer_start(path);
  if (start.runs_itself) {
    start.command.exec_fd = copy.verified->file.get();
  } else {
    // The opener gets a path, and reads the file only when the user confirms: the path must lead
    // to the verified file now, and nobody else may be able to point it elsewhere later.
    const auto folder = copy.path->parent_path();
    struct stat at_path {};
    if (::stat(path.c_str(), &at_path) != 0 || !same_file(at_path, st))
      return std::unexpected(unsafe_folder(folder, "moved while in use"));
    if (auto open_to_others = swappable_ancestor(folder.parent_path()))
      return std::unexpected(unsafe_folder(folder, path_text(*open_to_others) + " can be changed by other users"));
  }
  if (auto spawned = fw::spawn_process(start.command); !spawned)
    return std::unexpected(std::string(FAILED_START) + spawned.error().text);
  slot.mark_installer_started();
  return *copy.path;
}

}  // namespace shell
