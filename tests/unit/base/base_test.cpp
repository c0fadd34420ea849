// ASCII case, errno texts, file descriptors and the owner of C library pointers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "framework/base/ascii.h"
#include "framework/base/fd.h"
#include "framework/base/os_error.h"
#include "framework/base/owned.h"

namespace {

TEST(AsciiCase, OnlyTheAsciiLettersChangeWhateverTheByte) {
  // The counter is an int, because a char could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The range check uses the int b, so bytes from 0x80 up keep their value even where char is
    // signed. For 'A', 65 + 32 gives 97, which is 'a'.
    const char expected = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c;
    EXPECT_EQ(fw::ascii_lower(c), expected) << b;
  }
  // The bytes C3 89 are a capital letter in UTF-8 and have to come through unchanged, as do the
  // colon, slashes and dot.
  EXPECT_EQ(fw::ascii_lowercase("HTTPS://\xc3\x89x.TEST"), "https://\xc3\x89x.test");
}

TEST(AsciiCase, ComparesAgainstALowerCaseText) {
  struct Case {
    std::string_view text;
    std::string_view lower;
    bool equal;
  };
  // The second text is lower case in each row, so the rows pin down the folding of the first one.
  // A differing length is unequal, whether the text is longer or shorter.
  const Case cases[] = {
      {"%2E", "%2e", true},
      {"%2e", "%2e", true},
      {"%2E.", "%2e.", true},
      {"%2F", "%2e", false},
      {"%2", "%2e", false},
      {"\xc3\x89", "\xc3\xa9", false},  // no case beyond ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(fw::ascii_equals_lower(c.text, c.lower), c.equal) << c.text;
}

TEST(AsciiClass, NothingBeyondAsciiIsALetterOrDigit) {
  for (int b = 0; b < 256; ++b) {
    const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    const bool digit = b >= '0' && b <= '9';
    const bool hex = digit || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
    EXPECT_EQ(fw::is_ascii_alpha(b), letter) << b;
    EXPECT_EQ(fw::is_ascii_digit(b), digit) << b;
    EXPECT_EQ(fw::is_ascii_alnum(b), letter || digit) << b;
    EXPECT_EQ(fw::is_ascii_hex(b), hex) << b;
    // A byte of a signed char above 0x7F arrives negative.
    EXPECT_FALSE(fw::is_ascii_alnum(static_cast<char>(b)) && b >= 0x80) << b;
  }
}

TEST(OsErrorText, SystemTextAndNumber) {
  // The wording is the C library's English message, followed by the Linux number of the errno.
  EXPECT_EQ(fw::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(fw::os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(fw::os_error_text(EEXIST), "File exists (os error 17)");
}

// F_GETFD only reads the descriptor's flags and fails on a closed number. The kernel hands out
// freed numbers again, so the answer means something only while no other open has come in between.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWithItsLastOwner) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    fw::UniqueFd first(raw);
    fw::UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    fw::UniqueFd third;
    // Ownership has now passed through the move constructor and the move assignment. Only third
    // still holds the descriptor, so the end of the block closes it.
    third = std::move(second);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, ResetClosesTheOldAndReleaseGivesItAway) {
  int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  fw::UniqueFd fd(a);
  fd.reset(b);
  EXPECT_FALSE(is_open(a));
  EXPECT_TRUE(is_open(b));
  // After release the caller owns the descriptor, which is why the test closes b itself at the
  // end.
  EXPECT_EQ(fd.release(), b);
  EXPECT_FALSE(fd);
  EXPECT_TRUE(is_open(b));
  ::close(b);
}

TEST(WriteAll, GoesOnAfterShortWritesUntilAllIsWritten) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  fw::UniqueFd read_end(pipe_fds[0]);
  fw::UniqueFd write_end(pipe_fds[1]);
  // Far more than a pipe holds, so the writer is cut short while the reader drains it.
  std::string data(4 << 20, '\0');
  // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so most lost or
  // doubled pieces shift it visibly. Index 37 gives 259, stored as the byte 3.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string got;
  // The reader needs its own thread: with nobody draining the pipe, write_all would block for good
  // once it is full.
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  });
  auto written = fw::write_all(write_end.get(), data);
  // Closing the write end is what makes read return 0. Joining before this would wait forever, and
  // got may be compared only after the join.
  write_end.reset();
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(got, data);
}

TEST(WriteAll, GivesTheErrnoThatStoppedIt) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  fw::UniqueFd write_end(pipe_fds[1]);
  // By default SIGPIPE ends the process, so it is ignored for this one write to let EPIPE come
  // back as an error. The old handler is restored before the assertions, which can leave the test
  // early.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  auto broken = fw::write_all(write_end.get(), "lost");
  std::signal(SIGPIPE, old);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), EPIPE);

  auto closed = fw::write_all(-1, "x");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), EBADF);
  EXPECT_TRUE(fw::write_all(-1, ""));  // nothing to write asks nothing of the descriptor
}

// The freeing function is a template argument and has no state of its own, so it counts in this
// global. The test sets it to zero first.
int freed_count = 0;
void count_free(int* p) {
  ++freed_count;
  delete p;
}

TEST(Owned, FreesWithItsFunctionOnceAndNeverANull) {
  freed_count = 0;
  {
    fw::Owned<int, count_free> a(new int(1));
    fw::Owned<int, count_free> b(std::move(a));
    // Three owners leave the block but only b holds a pointer: a was moved from and none never had
    // one. The count is therefore 1.
    fw::Owned<int, count_free> none;
  }
  EXPECT_EQ(freed_count, 1);
  {
    fw::Owned<int, count_free> c(new int(2));
    // The released pointer is deleted directly, not through count_free, so the count stays at 1
    // unless the owner wrongly frees it too.
    delete c.release();
  }
  EXPECT_EQ(freed_count, 1);
}

}  // namespace
