// Self-update: the page hands over a signed installer in base64 chunks; once it is complete and
// verified, the shell starts it and exits.
#include "shell/main/update.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/app/utf8.h"
#include "shell/main/base64.h"
#include "shell/main/minisign.h"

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

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The system's error text in the form the page sees for every failed file operation.
std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool kept_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// The temporary directory is shared with other users: the folder is ours alone, or it is not
// used, so that nobody else can plant or swap an installer between its check and its start.
std::expected<UniqueFd, std::string> open_update_folder(const std::filesystem::path& temp_dir) {
  std::error_code ec;
  std::filesystem::create_directories(temp_dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  const auto folder = temp_dir / UPDATE_FOLDER;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR)
      return std::unexpected(unsafe_folder(folder, "not a real directory"));
    return std::unexpected(os_error_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (st.st_uid != ::geteuid())
    return std::unexpected(unsafe_folder(folder, "owned by another user"));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(unsafe_folder(folder, "writable by other users"));
  return fd;
}

// Appends everything, retrying short and interrupted writes.
std::expected<void, std::string> write_all(int fd, const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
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
  const auto lower = ascii_lower(name);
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
  const auto name = ascii_lower(path.filename().native());
  InstallerStart start;
  start.command.stdout_to = fw::Stdio::Null;
  start.command.stderr_to = fw::Stdio::Null;
  if (name.ends_with(".exe") || name.ends_with(".msi")) {
    start.command.program = path.native();
    start.command.arg("/S").arg("/UPDATE").arg("/R");
  } else if (name.ends_with(".appimage")) {
    start.command.program = path.native();
    start.make_executable = true;
  } else {
    start.command.program = std::string(OPENER);
    start.command.arg(path.native());
  }
  return start;
}

std::string path_text(const std::filesystem::path& path) {
  std::string_view s = path.native();
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const auto len = fw::utf8_sequence_length(s);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
    } else {
      out += s.substr(0, len);
      s.remove_prefix(len);
    }
  }
  return out;
}

std::filesystem::path system_temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

std::expected<std::filesystem::path, std::string> begin_update(UpdateSlot& slot, const UpdateBeginArgs& args,
                                                               const std::filesystem::path& temp_dir) {
  auto name = sanitize_installer_name(args.filename);
  if (!name) return std::unexpected(name.error());
  if (!is_installer_kind(*name)) return std::unexpected(std::string(UNSUPPORTED_INSTALLER_KIND));
  auto folder = open_update_folder(temp_dir);
  if (!folder) return std::unexpected(folder.error());
  {
    UniqueFd file(::openat(folder->get(), name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid()) return std::unexpected(os_error_text(errno));
  }
  auto path = temp_dir / UPDATE_FOLDER / *name;
  auto download = slot.lock();
  if (!download) return std::unexpected(download.error());
  **download = UpdateDownload{.path = path, .total = args.total, .received = 0, .signature = args.signature};
  return path;
}

std::expected<UpdateProgress, std::string> append_update_chunk(UpdateSlot& slot, std::string_view data) {
  auto bytes = decode_base64(data);
  if (!bytes) return std::unexpected(bytes.error());
  UpdateProgress progress;
  {
    auto download = slot.lock();
    if (!download) return std::unexpected(download.error());
    if (!(*download)->path) return std::unexpected(std::string(NO_DOWNLOAD));
    UniqueFd file(::open((*download)->path->c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) return std::unexpected(os_error_text(errno));
    if (auto w = write_all(file.get(), bytes->data(), bytes->size()); !w) return std::unexpected(w.error());
    (*download)->received += bytes->size();
    progress.received = (*download)->received;
    progress.total = (*download)->total;
  }
  progress.percent = progress_percent(progress.received, progress.total);
  return progress;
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
  // Size, signature and mode are all taken from this one descriptor, never by path again.
  UniqueFd file(::open(copy.path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
      static_cast<std::uint64_t>(st.st_size) != copy.received)
    return std::unexpected(std::string(INCOMPLETE_DOWNLOAD));
  if (copy.total != 0 && copy.total != copy.received) return std::unexpected(std::string(SIZE_MISMATCH));
  if (auto verified = verify_minisign_file(file.get(), public_key, copy.signature.value_or(""));
      !verified)
    return std::unexpected(std::string(FAILED_VERIFICATION) + ": " + verified.error());
  const auto start = installer_start(*copy.path);
  if (start.make_executable) (void)::fchmod(file.get(), 0755);
  if (auto spawned = fw::spawn_process(start.command); !spawned)
    return std::unexpected(std::string(FAILED_START) + spawned.error().text);
  return *copy.path;
}

}  // namespace shell
