// The base64 decoder's vector kernels against its scalar one.
#include "shell/update/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Alphabet runs long enough for every block kernel, with other bytes (any of the 256: skipped
// white space, the end mark, neighbours of the alphabet's ranges, bytes above 127) dropped in at
// random places, so that blocks meet each of them and start at every offset after them.
std::string sample(std::mt19937& rng) {
  std::string text;
  const std::size_t length = rng() % 400;
  while (text.size() < length) {
    if (rng() % 40 == 0) {
      text += static_cast<char>(rng() % 256);
    } else {
      text += ALPHABET[rng() % ALPHABET.size()];
    }
  }
  return text;
}

TEST(Base64, EveryKernelDecodesAsTheScalarOne) {
  std::mt19937 rng(11);
  for (int i = 0; i < 50000; ++i) {
    std::string text = sample(rng);
    // Half the samples keep only their white space, so that they decode and the bytes compare too.
    if (i % 2)
      std::erase_if(text, [](char c) { return ALPHABET.find(c) == std::string_view::npos && c != ' ' && c != '\n' && c != '\r'; });
    const auto want = shell::decode_base64(text, shell::Base64Kernel::Scalar);
    for (const auto kernel : shell::base64_kernels()) {
      SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel) << " on " << text);
      const auto got = shell::decode_base64(text, kernel);
      ASSERT_EQ(got.has_value(), want.has_value());
      if (want) {
        ASSERT_EQ(*got, *want);
      }
      // Into a buffer of just the room asked for, left over from other work: only the answered
      // bytes count, and none may be stored past its end (the sanitizer build sees those).
      std::vector<std::uint8_t> room(shell::base64_room(text.size()), 0xA5);
      const auto into = shell::decode_base64_into(text, room, kernel);
      ASSERT_EQ(into.has_value(), want.has_value());
      if (want) {
        ASSERT_EQ(std::vector<std::uint8_t>(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*into)), *want);
      }
    }
  }
}

TEST(Base64, RefusesABufferWithoutTheRoom) {
  std::vector<std::uint8_t> out(shell::base64_room(8) - 1);
  for (const auto kernel : shell::base64_kernels()) EXPECT_FALSE(shell::decode_base64_into("QUJDREVG", out, kernel));
  out.push_back(0);
  const auto n = shell::decode_base64_into("QUJDREVG", out);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n)), "ABCDEF");
}

}  // namespace
