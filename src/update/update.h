// Self-update: the page hands over a signed installer in base64 chunks; once it is complete and
// verified, the shell starts it and exits.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "framework/base/fd.h"
#include "framework/process/process.h"

namespace shell {

inline constexpr std::string_view STATE_POISONED = "state poisoned";
inline constexpr std::string_view BAD_INSTALLER_NAME = "bad installer name";
inline constexpr std::string_view UNSUPPORTED_INSTALLER_KIND = "unsupported installer kind";
inline constexpr std::string_view NO_DOWNLOAD = "no download in progress";
inline constexpr std::string_view INCOMPLETE_DOWNLOAD = "incomplete download";
inline constexpr std::string_view SIZE_MISMATCH = "size mismatch";
inline constexpr std::string_view FAILED_VERIFICATION = "installer failed verification";
inline constexpr std::string_view INSTALLER_STARTED = "installer already started";
inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "velmo://update-progress";
inline constexpr std::string_view UPDATE_FOLDER = "velmo-update";

// The complete download once verified: read-only, held open, and given a second name of its own
// in a fresh folder that only this process writes to, so that what is started is what was checked.
struct VerifiedInstaller {
  fw::UniqueFd file;
  std::filesystem::path path;
};

// The download in the slot.
struct UpdateDownload {
  std::optional<std::filesystem::path> path;  // none until the first begin
  // The update folder as begin checked it, held open: chunk and install reach the file through
  // it, so a folder swapped under its name later is never written to or started from.
  std::shared_ptr<const fw::UniqueFd> folder;
  std::string name;  // the file's name in `folder`
  std::uint64_t total = 0;  // 0: no size announced
  std::uint64_t received = 0;
  std::optional<std::string> signature;  // the installer's .minisig text
  std::shared_ptr<const VerifiedInstaller> verified;  // none until an install has verified it
};

// The one download slot of the application, behind a mutex that a holder's throw poisons for good.
class UpdateSlot {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    UpdateDownload& operator*() const { return slot_->download_; }
    UpdateDownload* operator->() const { return &slot_->download_; }
    // Where a chunk is decoded: kept from chunk to chunk, since a fresh buffer of a megabyte is
    // mapped, faulted in page by page and unmapped again each time. Never copied with the download.
    std::vector<std::uint8_t>& chunk_buffer() const { return slot_->chunk_buffer_; }

   private:
    friend class UpdateSlot;
    explicit Guard(UpdateSlot& slot) : slot_(&slot), exceptions_(std::uncaught_exceptions()) {}
    UpdateSlot* slot_;
    int exceptions_;
  };

  // STATE_POISONED once any holder has left by an exception.
  [[nodiscard]] std::expected<Guard, std::string> lock();

  // Once an installer runs, the application is on its way out: no new download may begin and
  // no file may grow, whatever the slot's mutex says.
  bool installer_started() const { return installer_started_.load(); }
  void mark_installer_started() { installer_started_.store(true); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  std::atomic<bool> installer_started_ = false;
  UpdateDownload download_;
  std::vector<std::uint8_t> chunk_buffer_;  // guarded by mutex_
};

struct UpdateBeginArgs {
  std::string filename;
  std::uint64_t total = 0;
  std::optional<std::string> signature;
};

// The payload of the progress event.
struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::int32_t percent = -1;
};

// The last component of `filename` after "/" or "\", only [A-Za-z0-9._-] kept, dots stripped
// from both ends; BAD_INSTALLER_NAME when that is empty or over 128 bytes.
[[nodiscard]] std::expected<std::string, std::string> sanitize_installer_name(std::string_view filename);
// Whether the (cleaned) name ends in a supported installer suffix, ASCII case ignored.
[[nodiscard]] bool is_installer_kind(std::string_view name);
// -1 without a total; else received/total in percent, rounded half away from zero, at most 100.
[[nodiscard]] std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);
// {"received":R,"total":T,"percent":P}, in this key order.
[[nodiscard]] std::string update_progress_json(const UpdateProgress& progress);
// How the installer at `path` is started, chosen from its file name.
struct InstallerStart {
  fw::ProcessCommand command;
  bool runs_itself = false;  // the file is the program (started from its open descriptor)
  bool make_executable = false;  // an AppImage is run as the program itself
};
[[nodiscard]] InstallerStart installer_start(const std::filesystem::path& path);
// A path as text, bytes that are not UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);
// TMPDIR when set and not empty, else /tmp.
[[nodiscard]] std::filesystem::path system_temp_dir();

// The command bodies apart from the framework. Each answers its reply or the error text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> begin_update(UpdateSlot& slot, const UpdateBeginArgs& args,
                                                                             const std::filesystem::path& temp_dir);
[[nodiscard]] std::expected<UpdateProgress, std::string> append_update_chunk(UpdateSlot& slot, std::string_view data);
// The same for a chunk whose base64 has been decoded already, into `bytes`.
[[nodiscard]] std::expected<UpdateProgress, std::string> append_update_bytes(UpdateSlot& slot, std::string_view bytes);
// Checks and verifies the complete download against `public_key`, makes it read-only, sets it
// apart under a second name and starts that; answers the download's path, as begin did. The
// caller schedules the exit.
[[nodiscard]] std::expected<std::filesystem::path, std::string> start_update_installer(UpdateSlot& slot,
                                                                                       std::string_view public_key);

}  // namespace shell
