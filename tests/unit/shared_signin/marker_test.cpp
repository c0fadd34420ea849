// The sign-out marker: how its text is read and how the next value is chosen and written.
#include "shared_signin/marker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../temp_dir.h"

namespace signin {
namespace {

using testing::read_file;
using testing::write_file;

// Text that isn't one whole integer reads as 0, the same value a missing file gives. Overflow
// isn't clamped: 9223372036854775807 is kept, but one more gives 0.
TEST(ParseSignedOutAt, AcceptsOneDecimalIntegerBetweenWhiteSpace) {
  const struct {
    std::string text;
    std::int64_t value;
  } cases[] = {
      {"42\n", 42},
      {"  \n 42 \r\n\t", 42},
      {"\xC2\xA0" "42\xE2\x80\x83", 42},  // Unicode white space around
      {"+42", 42},
      {"-7\n", -7},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"4 2", 0},
      {"0x2a", 0},
      {"", 0},
      {"\n", 0},
      {"+", 0},
      {"+-1", 0},
      {"42abc", 0},
      {"4\xff" "2", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_signed_out_at(c.text), c.value) << "\"" << c.text << "\"";
}

// The result is the larger of the clock and old + 1, so the marker rises even when the clock
// stands still or runs behind: now 500 with old 1000 gives 1001.
TEST(NextSignedOutAt, IsTheClockOrOneAboveTheOldValue) {
  const struct {
    std::int64_t now, old, next;
  } cases[] = {
      {500, 1000, 1001},
      {5000, 0, 5000},
      {5000, 4999, 5000},
      {5000, 5000, 5001},
      {0, -7, 0},
      {0, INT64_MAX, INT64_MAX},  // saturates instead of wrapping below the old value
  };
  for (const auto& c : cases) EXPECT_EQ(next_signed_out_at(c.now, c.old), c.next) << c.now << " " << c.old;
}

// A fixed clock makes each written value exact.
std::int64_t clock_500() { return 500; }

TEST(SignedOutAtFile, WriteRaisesTheStoredValue) {
  testing::TempDir tmp;
  auto dir = tmp.path() / "nested" / "signin";
  EXPECT_EQ(read_signed_out_at(dir), 0);  // neither directory nor file yet

  write_signed_out_at(dir, clock_500);  // makes the missing directories
  EXPECT_EQ(read_file(dir / "signed-out-at"), "500\n");
  // The clock still says 500 and so does the file, so 500 + 1 is written.
  write_signed_out_at(dir, clock_500);
  EXPECT_EQ(read_file(dir / "signed-out-at"), "501\n");

  write_file(dir / "signed-out-at", " 1000 \n");
  EXPECT_EQ(read_signed_out_at(dir), 1000);
  write_signed_out_at(dir, clock_500);
  EXPECT_EQ(read_signed_out_at(dir), 1001);

  // Unreadable text counts as 0, so the clock's 500 wins and the marker is usable again.
  write_file(dir / "signed-out-at", "garbage");
  write_signed_out_at(dir, clock_500);
  EXPECT_EQ(read_file(dir / "signed-out-at"), "500\n");
}

TEST(SignedOutAtFile, WriteWithTheRealClockStampsNow) {
  testing::TempDir tmp;
  write_signed_out_at(tmp.path());
  // The bound holds only for a clock in milliseconds since the epoch; one in seconds would fall
  // far below it.
  EXPECT_GT(read_signed_out_at(tmp.path()), 1'700'000'000'000);
}

TEST(SignedOutAtFile, APlantedLinkIsNeitherReadNorWritten) {
  testing::TempDir tmp;
  auto victim = tmp.path() / "victim";
  write_file(victim, "12345\n");
  auto dir = tmp.path() / "signin";
  std::filesystem::create_directory(dir);
  std::filesystem::create_symlink(victim, dir / "signed-out-at");

  // Following the link would give 12345 here.
  EXPECT_EQ(read_signed_out_at(dir), 0);
  write_signed_out_at(dir, clock_500);
  EXPECT_EQ(read_file(victim), "12345\n");
  // The link itself is replaced by a real marker, so the sign-out still reaches the siblings.
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "signed-out-at"));
  // Had the target's 12345 counted as the old value, this would be 12346.
  EXPECT_EQ(read_file(dir / "signed-out-at"), "500\n");
}

TEST(SignedOutAtFile, AReaderWithoutTheLockNeverSeesAnEmptiedMarker) {
  testing::TempDir tmp;
  auto dir = tmp.path();
  // The file must exist before the reader's first look, so that an empty text can only come from a
  // write in progress.
  write_signed_out_at(dir);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 3000; ++i) write_signed_out_at(dir);
    done = true;
  });
  int empty = 0, reads = 0;
  while (!done) {
    std::string text = read_file(dir / "signed-out-at");
    empty += text.empty();
    ++reads;
  }
  // Joining first ensures that no write is under way when the directory entries are counted.
  writer.join();
  EXPECT_EQ(empty, 0) << "of " << reads << " reads";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file is left";
}

}  // namespace
}  // namespace signin
