// The self-update rules and the download slot, against real files in a scratch folder.
#include "shell/update/update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

#include "shell/update/base64.h"
#include "update_fixture.h"

namespace {

namespace fs = std::filesystem;
using update_test::MinisignKey;
using update_test::read_file;
using update_test::ScratchDir;
using update_test::write_file;

// Encodes the whole input as one unbroken, padded line. The download tests use it to build chunk
// text, and the decoder tests use it as the independent reference that `decode_base64` must undo.
std::string b64(std::string_view bytes) {
  // Each started group of three bytes becomes four characters, and `EVP_EncodeBlock` also writes a
  // closing NUL, hence the extra one. Four bytes give (4 + 2) / 3 = 2 groups, so 8 characters and
  // a 9-byte buffer.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so this cuts it off. Without the cut, each chunk text
  // would end in a character that is not base64.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The name is cleaned first and judged afterwards. What follows the last slash or backslash
// counts, spaces and non-ASCII letters are dropped, and dots are trimmed from both ends. So
// "..appimage.." becomes "appimage", which has no extension left, while "velmo.exe.txt" is judged
// by its last one. The limit is 128 characters after cleaning: 124 + 4 passes, as does the
// 130-character row that loses its two outer dots, but 125 + 4 = 129 is refused.
TEST(UpdateBegin, CleansTheNameAndChecksTheKind) {
  struct Case {
    std::string filename;
    std::string expected;  // the stored file name, or the error
  };
  const Case cases[] = {
      {"C:\\Users\\me\\Downloads\\Velmo Setup.EXE", "VelmoSetup.EXE"},
      {"downloads/2026/velmo-1.2_x86.deb", "velmo-1.2_x86.deb"},
      {"a/b\\c.msi", "c.msi"},
      {"Velmo.AppImage", "Velmo.AppImage"},
      {"..velmo.deb..", "velmo.deb"},
      {"..appimage..", "unsupported installer kind"},
      {"\xd9\x88\xd9\x84\xd9\x85\xd9\x88.deb", "unsupported installer kind"},
      {"velmo.tar.gz", "unsupported installer kind"},
      {"velmo.exe.txt", "unsupported installer kind"},
      {"downloads/", "bad installer name"},
      {"dir\\", "bad installer name"},
      {"...", "bad installer name"},
      {"", "bad installer name"},
      {"  \t", "bad installer name"},
      {std::string(124, 'a') + ".deb", std::string(124, 'a') + ".deb"},
      {"." + std::string(124, 'a') + ".deb.", std::string(124, 'a') + ".deb"},
      {std::string(125, 'a') + ".deb", "bad installer name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    // A new folder and slot for each case, because the refusal branch checks that `velmo-update`
    // does not exist, and an accepted case before it would have created that folder.
    ScratchDir tmp;
    shell::UpdateSlot slot;
    const auto path = shell::begin_update(slot, {.filename = c.filename}, tmp.path());
    if (path) {
      EXPECT_EQ(path->filename().string(), c.expected);
      // Begin itself creates the file, empty, before the first chunk arrives. Appending relies on
      // that, since a chunk does not create a missing file.
      EXPECT_EQ(fs::file_size(*path), 0u);
    } else {
      EXPECT_EQ(path.error(), c.expected);
      EXPECT_FALSE(fs::exists(tmp.path() / "velmo-update")) << "nothing is written for a refused name";
    }
  }
}

// Whitespace is skipped, padding may be missing, and nothing after the first pad is looked at, not
// even characters outside the alphabet. A single left-over character holds only six bits, too few
// for a byte, so "QUJDR" still gives "ABC". A foreign character before any pad refuses the whole
// text, and that includes the dash of the URL-safe alphabet.
TEST(Base64, DecodesLenientlyUpToTheFirstPad) {
  struct Case {
    std::string data;
    std::optional<std::string> bytes;  // none: "bad base64"
  };
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"QU JD\n", "ABC"},
      {"\tQ\r\nUJD ", "ABC"},
      {"QUI=", "AB"},
      {"QUI", "AB"},
      {"QQ==", "A"},
      {"QQ", "A"},
      {"Q", ""},
      {"QUJDR", "ABC"},
      {"QUJD=!!*not base64*", "ABC"},
      {"QQ=QUJD", "A"},
      {"QU!JD", std::nullopt},
      {"QUJD-", std::nullopt},
      {"QUJD\xc3\xa9", std::nullopt},
      {"", ""},
      {" \n", ""},
      {"////", "\xff\xff\xff"},
      {"+++/", "\xfb\xef\xbf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const auto out = shell::decode_base64(c.data);
    if (c.bytes) {
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(std::string(out->begin(), out->end()), *c.bytes);
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error(), "bad base64");
    }
  }
}

TEST(Base64, DecodesLongDataWithLineBreaksAtAnyPlace) {
  // The seed is fixed, and the standard defines this generator's output, so a failure comes back
  // with the same bytes on the next run.
  std::mt19937 rng(7);
  // 100,003 is 3 × 33,334 + 1, so the last group holds a single byte and the text ends in two
  // pads. The end of long input is tested along with its middle.
  std::string bytes(100'003, '\0');
  for (char& b : bytes) b = static_cast<char>(rng());
  const std::string plain = b64(bytes);
  // Breaks every 76 characters, and at odd places, so groups straddle the skipped bytes.
  for (std::size_t every : {76u, 7u, 1u}) {
    SCOPED_TRACE(every);
    std::string wrapped;
    // 76 is a multiple of four, so those breaks fall between groups. A step of 7 cuts through
    // groups, and a step of 1 leaves no two text characters side by side.
    for (std::size_t i = 0; i < plain.size(); i += every) wrapped += plain.substr(i, every) + "\r\n";
    const auto out = shell::decode_base64(wrapped);
    ASSERT_TRUE(out.has_value());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 100,000 random bytes twice.
    EXPECT_TRUE(std::string(out->begin(), out->end()) == bytes);
  }
}

TEST(Base64, DecodesEveryShortLengthWithinItsBuffer) {
  // The block paths store whole words; every length near their edges, checked under the
  // sanitizer build as well.
  for (std::size_t n = 0; n <= 64; ++n) {
    SCOPED_TRACE(n);
    std::string bytes(n, '\0');
    // 37 is odd, so the 64 positions get 64 different values modulo 256. A byte that lands in the
    // wrong place therefore shows up as a difference.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 37 + 11);
    // Each length is tried with its padding and with the text cut at the first pad. When the
    // length is a multiple of three there is no pad, `find` gives npos, and `substr` keeps the
    // whole text.
    for (const std::string& text : {b64(bytes), b64(bytes).substr(0, b64(bytes).find('='))}) {
      const auto out = shell::decode_base64(text);
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(std::string(out->begin(), out->end()), bytes);
    }
  }
}

// Halves go up: 1 of 200 is 0.5 % and shows 1, while 1 of 201 is just below and shows 0. Because
// of the rounding, 999 of 1000 already shows 100, so 100 does not prove that the download is
// complete. The row with the largest 64-bit numbers guards against a product with 100 that wraps
// around.
TEST(UpdateProgress, PercentRoundsHalfAwayAndCapsAtHundred) {
  struct Case {
    std::uint64_t received, total;
    // -1 means that no percentage can be given: a total of 0 stands for an unknown size, whatever
    // has been received.
    std::int32_t percent;
  };
  const Case cases[] = {
      {0, 0, -1},   {7, 0, -1},   {0, 3, 0},   {1, 3, 33},  {2, 3, 67},          {3, 3, 100},
      {4, 3, 100},  {1, 200, 1},  {1, 201, 0}, {999, 1000, 100},
      {UINT64_MAX, UINT64_MAX, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.received << "/" << c.total);
    EXPECT_EQ(shell::progress_percent(c.received, c.total), c.percent);
  }
  EXPECT_EQ(shell::update_progress_json({.received = 1048576, .total = 4194304, .percent = 25}),
            R"({"received":1048576,"total":4194304,"percent":25})");
  // The largest count must appear with all its digits, neither turned negative nor rounded through
  // a floating-point number.
  EXPECT_EQ(shell::update_progress_json({.received = UINT64_MAX, .total = 0, .percent = -1}),
            R"({"received":18446744073709551615,"total":0,"percent":-1})");
}

// The kind is read from the extension without regard to case, as the "EXE" row shows. Windows
// installers of both kinds get the same three switches, an AppImage gets none, and a .deb is
// handed to the desktop's opener with its path as the argument.
TEST(UpdateInstall, StartsEachKindItsOwnWay) {
  struct Case {
    const char* path;
    std::string program;
    std::vector<std::string> args;
    // False when another program opens the package, as with the .deb: the command then names that
    // program, and the file is only its argument.
    bool runs_itself;
    bool make_executable;
  };
  const Case cases[] = {
      {"/t/velmo-update/Setup.EXE", "/t/velmo-update/Setup.EXE", {"/S", "/UPDATE", "/R"}, true, false},
      {"/t/velmo-update/velmo.msi", "/t/velmo-update/velmo.msi", {"/S", "/UPDATE", "/R"}, true, false},
      {"/t/velmo-update/Velmo.AppImage", "/t/velmo-update/Velmo.AppImage", {}, true, true},
      {"/t/velmo-update/velmo.deb", "xdg-open", {"/t/velmo-update/velmo.deb"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto start = shell::installer_start(c.path);
    EXPECT_EQ(start.command.program, c.program);
    EXPECT_EQ(start.command.args, c.args);
    EXPECT_EQ(start.runs_itself, c.runs_itself);
    EXPECT_EQ(start.make_executable, c.make_executable);
    EXPECT_EQ(start.command.stdout_to, fw::Stdio::Null);
    EXPECT_EQ(start.command.stderr_to, fw::Stdio::Null);
  }
}

// Well-formed text passes unchanged, and each byte that cannot be part of it becomes one U+FFFD.
// 0xff never occurs in UTF-8, and 0xc3 needs a continuation byte but meets a slash, so that path
// gets two marks. The last path holds an encoded surrogate, which UTF-8 forbids, and its three
// bytes give three marks.
TEST(UpdatePath, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(shell::path_text("/tmp/\xd9\x88/a.deb"), "/tmp/\xd9\x88/a.deb");
  EXPECT_EQ(shell::path_text("/tmp/\xff\xc3/a.deb"), "/tmp/\xef\xbf\xbd\xef\xbf\xbd/a.deb");
  EXPECT_EQ(shell::path_text("/tmp/\xed\xa0\x80"), "/tmp/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

// The one file that install set apart for the download at `path`: its own name in a fresh
// private folder beside it, the same file as the one still under the download's name.
fs::path set_apart(const fs::path& path) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    if (entry.path().filename().string().starts_with("verified-")) found.push_back(entry.path() / path.filename());
  // Exactly one folder is expected even after a repeated install, so a second start that left
  // another copy behind would fail here.
  EXPECT_EQ(found.size(), 1u) << path;
  if (found.size() != 1) return {};
  EXPECT_EQ(fs::status(found[0].parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // `symlink_status` looks at the entry itself. The `equivalent` check that follows goes through
  // links, so alone it would accept a symlink to the download.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(found[0])));
  EXPECT_TRUE(fs::equivalent(found[0], path)) << "linked, not copied";
  return found[0];
}

// Each test gets a new object, so no slot state passes from one to the next. `tmp` is declared
// before `slot`, so the folder outlives the slot when the members are destroyed in reverse order.
class UpdateDownloadTest : public testing::Test {
 protected:
  ScratchDir tmp;
  shell::UpdateSlot slot;

  // The error text is read only if the check fails, because gtest evaluates the streamed part only
  // then; `error()` may not be called on a result that holds a value. The test then goes on with
  // an empty path.
  fs::path begin(const std::string& name, std::uint64_t total = 0, std::optional<std::string> sig = {}) {
    auto path = shell::begin_update(slot, {.filename = name, .total = total, .signature = sig}, tmp.path());
    EXPECT_TRUE(path.has_value()) << path.error();
    return path.value_or(fs::path());
  }
  shell::UpdateProgress chunk(std::string_view bytes) {
    auto p = shell::append_update_chunk(slot, b64(bytes));
    EXPECT_TRUE(p.has_value()) << p.error();
    return p.value_or(shell::UpdateProgress{});
  }
};

TEST_F(UpdateDownloadTest, ChunkOrInstallBeforeBeginIsRefused) {
  // The chunk is valid base64, so only the missing download can be the reason for the refusal.
  EXPECT_EQ(shell::append_update_chunk(slot, "QUJD").error(), "no download in progress");
  EXPECT_EQ(shell::start_update_installer(slot, "").error(), "no download in progress");
}

// Progress counts decoded bytes. Going past the announced total is not refused while appending:
// the fourth byte of three is stored and reported as 100 %, and only the install turns it down as
// a size mismatch.
TEST_F(UpdateDownloadTest, ChunksAppendInOrderAndReportProgress) {
  const auto path = begin("velmo.deb", 3);
  EXPECT_EQ(path, tmp.path() / "velmo-update" / "velmo.deb");
  EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  auto p = chunk("A");
  EXPECT_EQ(p.received, 1u);
  EXPECT_EQ(p.total, 3u);
  EXPECT_EQ(p.percent, 33);
  p = chunk("");
  EXPECT_EQ(p.received, 1u) << "an empty chunk still answers";
  // The bad character comes before the pad, so the chunk is refused. The next one reports 67,
  // which is 2 of 3, so the refused chunk was not counted.
  EXPECT_EQ(shell::append_update_chunk(slot, "Q!==").error(), "bad base64");
  p = chunk("B");
  EXPECT_EQ(p.percent, 67);
  p = chunk("CD");
  EXPECT_EQ(p.received, 4u);
  EXPECT_EQ(p.percent, 100);
  EXPECT_EQ(read_file(path), "ABCD");
  EXPECT_EQ(shell::start_update_installer(slot, "").error(), "size mismatch");
}

TEST_F(UpdateDownloadTest, ChunksOfEverySizeKeepTheirOwnBytes) {
  // Each chunk is decoded where the one before was: a long one, then shorter ones, then a long
  // one again, must each add only its own bytes.
  const auto path = begin("velmo.deb");
  std::string want;
  for (std::size_t size : {100'000u, 10u, 0u, 1u, 99'999u, 100'001u}) {
    std::string bytes(size, '\0');
    // Adding the size shifts the pattern from chunk to chunk. At the same index, the 100,000-byte
    // and 99,999-byte chunks differ by one, so bytes left over from the earlier one cannot pass
    // for new ones.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + size);
    want += bytes;
    EXPECT_EQ(chunk(bytes).received, want.size());
  }
  EXPECT_TRUE(read_file(path) == want);
  // The 5,000 good characters are 1,250 whole groups, or 3,750 bytes, ahead of the bad one. The
  // chunk must be decoded to its end before anything is written, or those bytes would reach the
  // file.
  EXPECT_EQ(shell::append_update_chunk(slot, std::string(5000, 'A') + "!").error(), "bad base64");
  EXPECT_TRUE(read_file(path) == want) << "a refused chunk adds nothing";
}

TEST_F(UpdateDownloadTest, SecondBeginResetsTheSlotAndKeepsTheOldFile) {
  const auto first = begin("first.deb", 10, "sig");
  chunk("12345");
  const auto second = begin("second.deb");
  // 2 and not 7: the count starts again with each begin and does not carry over the five bytes of
  // the first download.
  EXPECT_EQ(chunk("xy").received, 2u);
  EXPECT_EQ(read_file(first), "12345");
  EXPECT_EQ(read_file(second), "xy");
  // The first begin's signature is gone with it.
  EXPECT_EQ(shell::start_update_installer(slot, "RWQ=").error(), "installer failed verification: no signature");
  // Beginning the same name again empties the file.
  begin("first.deb");
  EXPECT_EQ(read_file(first), "");
}

TEST_F(UpdateDownloadTest, InstallChecksTheFileOnDisk) {
  const auto path = begin("velmo.deb");
  EXPECT_EQ(shell::start_update_installer(slot, "").error(), "incomplete download") << "empty";
  chunk("abc");
  // The slot has counted three bytes but the disk now holds two. Install goes by the file as it
  // is, not by the count alone.
  write_file(path, "ab");
  EXPECT_EQ(shell::start_update_installer(slot, "").error(), "incomplete download") << "shorter";
  fs::remove(path);
  EXPECT_EQ(shell::start_update_installer(slot, "").error(), "incomplete download") << "missing";
  EXPECT_EQ(shell::append_update_chunk(slot, "QQ==").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(path)) << "a chunk never creates the file";
  // A file of the right size put back by hand gets past the completeness check, so the refusal now
  // comes from the verification step.
  write_file(path, "abc");
  EXPECT_EQ(shell::start_update_installer(slot, "").error(),
            "installer failed verification: no update key in this build");
}

// Each case plants something unsuitable under the shared folder name. Begin must neither fail nor
// use it, but make a private folder with a longer name beside it.
TEST_F(UpdateDownloadTest, UpdateFolderOthersCouldTamperWithIsPassedBy) {
  const auto shared = tmp.path() / "velmo-update";
  const auto elsewhere = tmp.path() / "elsewhere";
  struct Case {
    const char* plant;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"symlink", [&] { fs::create_directory_symlink(elsewhere, shared); }},
      {"a file", [&] { write_file(shared, ""); }},
      {"open to all",
       [&] {
         fs::create_directory(shared);
         fs::permissions(shared, fs::perms::all);
       }},
      {"group-writable",
       [&] {
         fs::create_directory(shared);
         fs::permissions(shared, fs::perms::owner_all | fs::perms::group_all);
       }},
      {"another user's",
       [&] {
         fs::create_directory(shared);
         // The end of this test shows that 0755 is accepted on a folder of our own, so in this
         // case the owner alone makes the difference.
         fs::permissions(shared, static_cast<fs::perms>(0755));
         if (::geteuid() == 0) ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plant);
    // Only root can give a folder away, so other users skip this case. The skip comes before
    // `make`, so nothing is left planted.
    if (std::string_view(c.plant) == "another user's" && ::geteuid() != 0) continue;
    fs::create_directory(elsewhere);
    c.make();
    const auto path = begin("velmo.deb");
    const auto fresh = path.parent_path();
    EXPECT_EQ(fresh.parent_path(), tmp.path());
    EXPECT_TRUE(fresh.filename().string().starts_with("velmo-update-")) << fresh;
    // `lstat` does not follow a link, so the checks below describe the new folder itself. The
    // 07777 mask also takes in the set-id and sticky bits, so the mode must be exactly 0700.
    struct stat st {};
    ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(chunk("ABC").received, 3u);
    EXPECT_EQ(read_file(path), "ABC");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (fs::is_directory(fs::symlink_status(shared))) EXPECT_TRUE(fs::is_empty(shared));
    // Each begin that cannot use the shared name gets a folder of its own.
    EXPECT_NE(begin("velmo.deb").parent_path(), fresh);
    std::error_code ignored;
    // Opens the folder up again for its removal. With `nofollow` the symlink case does not change
    // the folder behind the link, and the error is ignored because not every system can set a mode
    // on a link.
    fs::permissions(shared, fs::perms::owner_all, fs::perm_options::replace | fs::perm_options::nofollow, ignored);
    fs::remove_all(shared);
    fs::remove_all(elsewhere);
  }
  // Our own folder, not open to others, is kept.
  fs::create_directory(shared);
  fs::permissions(shared, static_cast<fs::perms>(0755));
  EXPECT_EQ(begin("velmo.deb"), shared / "velmo.deb");
}

TEST_F(UpdateDownloadTest, OpenerGetsNoPathThatOthersCanRedirect) {
  MinisignKey publisher(tmp.path(), "publisher");
  // The signature is an argument of begin, so it has to be made from a separate copy before the
  // download exists.
  const auto staged = tmp.path() / "staged";
  write_file(staged, "package");
  const auto sig = publisher.sign(staged);
  // A temporary directory that others may write to without the sticky bit lets another user
  // rename the folder away and put one of theirs at its name, at any time.
  const auto open_temp = tmp.path() / "open";
  fs::create_directory(open_temp);
  fs::permissions(open_temp, fs::perms::all);
  struct Case {
    const char* what;
    fs::path temp;
    bool swap;
    std::string error;  // after "unsafe update folder <folder>: "
  };
  const Case cases[] = {
      {"swapped after begin", tmp.path(), true, "moved while in use"},
      {"temporary directory open to all", open_temp, false, open_temp.string() + " can be changed by other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell::UpdateSlot fresh_slot;
    auto path = shell::begin_update(fresh_slot, {.filename = "velmo.deb", .total = 7, .signature = sig}, c.temp);
    ASSERT_TRUE(path.has_value()) << path.error();
    const auto folder = path->parent_path();
    if (c.swap) {
      // The checked folder moves away and an empty one takes its name. Begin's path now leads to
      // the new folder, while the chunk has to reach the moved one.
      fs::rename(folder, c.temp / "moved");
      fs::create_directory(folder);
    }
    auto appended = shell::append_update_chunk(fresh_slot, b64("package"));
    ASSERT_TRUE(appended.has_value()) << appended.error();
    if (c.swap) {
      EXPECT_TRUE(fs::is_empty(folder)) << "the chunk went to the folder begin checked";
      EXPECT_EQ(read_file(c.temp / "moved" / "velmo.deb"), "package");
    }
    // Size, content and signature are all in order here, so the state of the folder is the only
    // reason left to refuse.
    EXPECT_EQ(shell::start_update_installer(fresh_slot, publisher.public_line()).error(),
              "unsafe update folder " + folder.string() + ": " + c.error);
    EXPECT_FALSE(fresh_slot.installer_started());
  }
}

TEST_F(UpdateDownloadTest, PlantedInstallerLinkIsNotFollowed) {
  const auto path = begin("velmo.deb");
  const auto target = tmp.path() / "target";
  write_file(target, "");
  fs::remove(path);
  fs::create_symlink(target, path);
  EXPECT_FALSE(shell::append_update_chunk(slot, "QUJD").has_value());
  EXPECT_EQ(read_file(target), "");
  // Begin puts a file of its own in the link's place.
  begin("velmo.deb");
  // Checked without following links: begin has to replace the planted link with a new file.
  // Opening it for truncation would have led to `target` instead.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_EQ(chunk("ABC").received, 3u);
  EXPECT_EQ(read_file(path), "ABC");
  EXPECT_EQ(read_file(target), "");
}

// The held lock is destroyed while the exception unwinds, and that marks the slot. Afterwards
// locking, appending, installing and beginning all answer with the same error, and a new begin
// does not clear it.
TEST_F(UpdateDownloadTest, ThrowingHolderPoisonsTheSlotForGood) {
  begin("velmo.deb");
  EXPECT_THROW(
      {
        auto held = slot.lock();
        ASSERT_TRUE(held.has_value());
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_EQ(slot.lock().error(), "state poisoned");
  EXPECT_EQ(shell::append_update_chunk(slot, "QUJD").error(), "state poisoned");
  EXPECT_EQ(shell::start_update_installer(slot, "").error(), "state poisoned");
  auto r = shell::begin_update(slot, {.filename = "other.deb"}, tmp.path());
  EXPECT_EQ(r.error(), "state poisoned");
  EXPECT_TRUE(fs::exists(tmp.path() / "velmo-update" / "other.deb")) << "the file is made before the lock";
}

TEST_F(UpdateDownloadTest, VerifiedInstallerIsSetApartReadOnlyAndStartedFromItself) {
  MinisignKey publisher(tmp.path(), "publisher");
  const auto marker = tmp.path() / "ran";
  // Appends how it was started and what it was started from.
  const std::string installer = "#!/bin/sh\n{ echo \"$0\"; cat \"$0\" | wc -c; } >> '" + marker.string() + "'\n";
  const auto staged = tmp.path() / "staged";
  write_file(staged, installer);
  const auto sig = publisher.sign(staged);

  // Refused: nothing is started, moved or changed.
  const auto path = begin("Velmo.AppImage", installer.size(), sig);
  chunk(installer);
  // A working key pair that did not sign this file, so the refusal comes from the verification and
  // not from a malformed key.
  MinisignKey stranger(tmp.path(), "stranger");
  EXPECT_TRUE(shell::start_update_installer(slot, stranger.public_line()).error().starts_with(
      "installer failed verification"));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(slot.installer_started());

  const auto started = shell::start_update_installer(slot, publisher.public_line());
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, path) << "answered as begin answered";
  const auto apart = set_apart(path);
  EXPECT_EQ(read_file(apart), installer);
  EXPECT_EQ(fs::status(apart).permissions() & fs::perms::all, static_cast<fs::perms>(0555));
  // Gives the position of the second newline, or npos until both lines are there. With no newline
  // yet, npos + 1 wraps to 0 and the outer search starts at the beginning.
  const auto ran_once = [&] { return read_file(marker).find('\n', read_file(marker).find('\n') + 1); };
  // The installer is a process of its own and may write later, so this waits up to 500 × 10 ms = 5
  // seconds.
  for (int i = 0; i < 500 && ran_once() == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto first_run = read_file(marker);
  // The script was started through an open descriptor and not through a path, so swapping the file
  // under its name cannot change what runs.
  EXPECT_TRUE(first_run.starts_with("/dev/fd/")) << first_run;
  EXPECT_TRUE(first_run.ends_with("\n" + std::to_string(installer.size()) + "\n")) << first_run;

  // From now on nothing may begin or grow, not even under the same name.
  EXPECT_TRUE(slot.installer_started());
  EXPECT_EQ(shell::begin_update(slot, {.filename = "Velmo.AppImage"}, tmp.path()).error(), "installer already started");
  EXPECT_EQ(shell::append_update_chunk(slot, b64("forged")).error(), "installer already started");
  EXPECT_EQ(read_file(path), installer);
  // A later install checks and starts the same file again.
  const auto again = shell::start_update_installer(slot, publisher.public_line());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, path);
  EXPECT_EQ(set_apart(path), apart);
  EXPECT_EQ(read_file(apart), installer);
}

TEST_F(UpdateDownloadTest, SameNameBeginNeverWritesIntoTheVerifiedInstaller) {
  MinisignKey publisher(tmp.path(), "publisher");
  // Signed, but it cannot start here (a read-only file is not run), so begin stays allowed.
  const std::string installer = "MZ\x90\x01 signed installer";
  const auto staged = tmp.path() / "staged";
  write_file(staged, installer);
  const auto sig = publisher.sign(staged);
  struct Case {
    const char* when;
    bool later_run;  // a new run of the shell, with a slot of its own
  };
  for (const Case& c : {Case{"after a failed start", false}, Case{"in a later run", true}}) {
    SCOPED_TRACE(c.when);
    const auto path = begin("Setup.exe", installer.size(), sig);
    chunk(installer);
    const auto failed = shell::start_update_installer(slot, publisher.public_line());
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Failed to start installer: ")) << failed.error();
    // A failed start does not close the slot. Otherwise the begin below would be refused in the
    // first case.
    EXPECT_FALSE(slot.installer_started());
    const auto apart = set_apart(path);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, static_cast<fs::perms>(0444));
    // The verified file takes no more bytes, to root neither.
    const auto refused = shell::append_update_chunk(slot, b64("forged"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Permission denied (os error 13)");

    shell::UpdateSlot later;
    auto& next = c.later_run ? later : slot;
    const auto again = shell::begin_update(next, {.filename = "Setup.exe"}, tmp.path());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, path);
    EXPECT_EQ(read_file(path), "") << "a new file under the name, though the old one was read-only";
    const auto grown = shell::append_update_chunk(next, b64("forged"));
    ASSERT_TRUE(grown.has_value()) << grown.error();
    EXPECT_EQ(grown->received, 6u);
    EXPECT_EQ(read_file(path), "forged");
    // `apart` and the old download were one file under two names. Had begin emptied the existing
    // file and not made a new one, the verified copy would have been emptied too.
    EXPECT_EQ(read_file(apart), installer);
    EXPECT_EQ(fs::status(apart).permissions() & fs::perms::all, static_cast<fs::perms>(0444));
    // Clears away this round's set-apart folder, since `set_apart` expects to find exactly one in
    // the next round.
    fs::remove_all(path.parent_path());
  }
}

}  // namespace
