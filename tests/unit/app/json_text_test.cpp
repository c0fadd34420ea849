// The page-message reader gives exactly what nlohmann's parser gives, value and number kind, and
// refuses exactly what it refuses.
#include "framework/app/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::optional<nlohmann::json> reference(std::string_view text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

TEST(JsonText, AgreesWithTheReferenceParser) {
  const std::string cases[] = {
      // messages as the page's API sends them
      R"({"command":"velmo_update_chunk","args":{"data":"QUJD"},"key":"00ff"})",
      R"( {"command":"x","args":null} )",
      R"({"a":[1,-2,3.5,-0,0.0,1e3,2E-2,true,false,null,"",{}],"b":{"c":{"d":[[]]}}})",
      // number kinds: unsigned, signed, floating point; integers past 64 bits become floating
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "1.5e308", "1e400", "-1e400", "1e-400",
      // strings: escapes, surrogate pairs, UTF-8 as it is
      R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00")", "\"\xd9\x88\xd9\x84\xd9\x85\xd9\x88 \xf0\x9f\x98\x80\"",
      // long runs broken by an escaped quote, a non-ASCII letter or a control byte
      R"("0123456789abcdefghij\"klmnopqrstuvwxyz0123456789\"\u00e9ABCDEFGHIJKLMNOPQRSTUV")",
      "\"0123456789abcdefghij\xc3\xa9klmnopqrstuvwxyz0123456789ABCDEF\"",
      "\"0123456789abcdefghij\x01klmnopqrstuvwxyz0123456789ABCDEF\"",
      "\"0123456789abcdefghij\\\"",
      // a repeated name
      R"({"k":1,"k":2})",
      // refused
      "", " ", "{", "}", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "[1 2]", "01", "-", "1.", ".5", "1e", "+1",
      "tru", "nul", "[1]x", "\"abc", "\"a\nb\"", "\"\\x\"", "\"\\u12\"", "\"\\ud83d\"", "\"\\ude00\"",
      "\"\\ud83d\\u0041\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"",
      "NaN", "[Infinity]", "'a'",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const auto got = fw::parse_json_text(text);
    const auto want = reference(text);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->dump(), want->dump());
    EXPECT_EQ(got->type(), want->type());
  }
}

TEST(JsonText, ReadsMegabyteStringsWhole) {
  std::string data(1 << 21, 'Q');
  data[12345] = '+';
  const std::string text = R"({"args":{"data":")" + data + R"("}})";
  const auto got = fw::parse_json_text(text);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE((*got)["args"]["data"].get_ref<const std::string&>() == data);
}

TEST(JsonText, RefusesDeepNestingInsteadOfOverflowingTheStack) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(fw::parse_json_text(deep).has_value());
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(fw::parse_json_text(fine).has_value());
}

}  // namespace
