// The UTF-8 and White_Space rules that every layer shares.
#include "framework/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SequenceCase {
  std::string_view input;
  std::size_t length;  // 0: no valid sequence starts here
};

TEST(Utf8Sequence, LengthOfTheValidSequenceAtTheStart) {
  const SequenceCase cases[] = {
      {"", 0},
      {"a", 1},
      {std::string_view("\0", 1), 1},
      {"\x7f", 1},
      {"\xc2\x80", 2},            // U+0080, the lowest two-byte one
      {"\xdf\xbf", 2},
      {"\xc0\xaf", 0},            // overlong "/"
      {"\xc1\xbf", 0},            // overlong
      {"\xe0\xa0\x80", 3},        // U+0800
      {"\xe0\x9f\xbf", 0},        // overlong
      {"\xed\x9f\xbf", 3},        // U+D7FF, just below the surrogates
      {"\xed\xa0\x80", 0},        // U+D800, a surrogate
      {"\xed\xbf\xbf", 0},        // U+DFFF
      {"\xee\x80\x80", 3},        // U+E000
      {"\xef\xbf\xbf", 3},
      {"\xf0\x90\x80\x80", 4},    // U+10000
      {"\xf0\x8f\xbf\xbf", 0},    // overlong
      {"\xf4\x8f\xbf\xbf", 4},    // U+10FFFF
      {"\xf4\x90\x80\x80", 0},    // above U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"\xff", 0},
      {"\x80", 0},                // a continuation byte alone
      {"\xe2\x82", 0},            // truncated
      {"\xe2\x82\x41", 0},        // the third byte is no continuation
      {"\xe2\x82\xac\xff", 3},     // only the first sequence counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::utf8_sequence_length(c.input), c.length) << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(fw::is_valid_utf8(c.input), c.length == c.input.size())
        << testing::PrintToString(std::string(c.input));
  }
}

TEST(Utf8Decode, GivesTheCodePointAndItsLength) {
  struct Case {
    std::string_view input;
    char32_t code;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
  };
  for (const auto& c : cases) {
    auto d = fw::decode_utf8(c.input);
    ASSERT_TRUE(d) << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(d->code, c.code);
    EXPECT_EQ(d->length, c.length);
  }
  EXPECT_FALSE(fw::decode_utf8("\xed\xa0\x80"));
  EXPECT_FALSE(fw::decode_utf8(""));
}

TEST(Utf8Repair, EachMaximalIllFormedPartBecomesOneReplacementCharacter) {
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string_view input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff", r},
      {"a\xff\xfe" "b", "a" + r + r + "b"},
      {"\xe2\x82", r},                      // a truncated sequence is one part
      {"\xe2\x82x", r + "x"},
      {"\xf0\x9f\x98", r},
      {"\xf0\x9f\x98\xf0\x9f\x98\x80", r + "\xf0\x9f\x98\x80"},
      {"\xed\xa0\x80", r + r + r},          // a surrogate: its lead cannot start one, each byte is a part
      {"\xc0\xaf", r + r},                  // an overlong lead is no lead
      {"\x80\x80", r + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::to_valid_utf8(c.input), c.expected) << testing::PrintToString(std::string(c.input));
    EXPECT_TRUE(fw::is_valid_utf8(fw::to_valid_utf8(c.input)));
  }
}

TEST(Utf8Append, EncodesEveryLengthAtItsBounds) {
  const char32_t codes[] = {0x0, 0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
  for (char32_t code : codes) {
    std::string out = "x";
    fw::append_utf8(out, code);
    auto d = fw::decode_utf8(std::string_view(out).substr(1));
    ASSERT_TRUE(d) << static_cast<std::uint32_t>(code);
    EXPECT_EQ(d->code, code);
    EXPECT_EQ(d->length, out.size() - 1);
  }
}

TEST(WhiteSpace, ExactlyTheCodePointsOfTheProperty) {
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
                            0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Look alike or count as blank elsewhere, but are no White_Space.
  const char32_t not_white[] = {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0x180E,
                                0x200B, 0x200C, 0x2060, 0xFEFF, 0x3001, 0x1FFF, 0x200B};
  for (char32_t c : white) EXPECT_TRUE(fw::is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  for (char32_t c : not_white) EXPECT_FALSE(fw::is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(WhiteSpace, TrimsWholeCharactersAtBothEndsOnly) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0" "a" "\xe3\x80\x80", "a"},            // U+00A0 and U+3000
      {"\xe2\x80\xa8" "a" "\xe2\x80\xa9", "a"},        // line and paragraph separators
      {"\xe2\x80\x8b" "a", "\xe2\x80\x8b" "a"},        // U+200B is kept
      {"a\xef\xbb\xbf", "a\xef\xbb\xbf"},              // so is U+FEFF
      {"\xa0" "a" "\xa0", "\xa0" "a" "\xa0"},          // a bare 0xA0 byte is not U+00A0
      {" \xff ", "\xff"},                              // invalid bytes stay, the spaces go
      {"a\xc2", "a\xc2"},                              // a truncated tail is kept
      {"a \xe3\x80", "a \xe3\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::trim_white_space(c.input), c.expected) << testing::PrintToString(std::string(c.input));
  }
}

}  // namespace
