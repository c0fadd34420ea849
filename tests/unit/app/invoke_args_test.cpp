// The argument rules every command relies on: required, optional, types, and the error text.
#include <gtest/gtest.h>

#include "framework/app/invoke.h"

namespace {

using nlohmann::json;

// Reads one shared JSON object through read_arg and read_optional_arg, checking the converted
// values and the complete error sentences. The object has a key for each kind of value the tests
// need, including an explicit null, and no key named "missing". The third argument is the command
// name, which the tests see again only in error texts.
const json ARGS = json::parse(R"({"text":"hi","rate":1.5,"count":3,"neg":-2,"flag":true,"none":null,"obj":{"a":1}})");

TEST(InvokeArgs, RequiredValuesConvert) {
  // A failed read makes value() throw, which fails the test instead of comparing a value that is
  // not there.
  EXPECT_EQ(fw::read_arg<std::string>(ARGS, "text", "c").value(), "hi");
  EXPECT_DOUBLE_EQ(fw::read_arg<double>(ARGS, "rate", "c").value(), 1.5);
  EXPECT_DOUBLE_EQ(fw::read_arg<double>(ARGS, "count", "c").value(), 3.0);  // any JSON number is a double
  EXPECT_EQ(fw::read_arg<std::uint64_t>(ARGS, "count", "c").value(), 3u);
  EXPECT_EQ(fw::read_arg<std::int64_t>(ARGS, "neg", "c").value(), -2);
  EXPECT_TRUE(fw::read_arg<bool>(ARGS, "flag", "c").value());
  EXPECT_EQ(fw::read_arg<json>(ARGS, "obj", "c").value(), json::parse(R"({"a":1})"));
}

TEST(InvokeArgs, ErrorsNameKeyCommandAndReason) {
  struct Case {
    const char* key;
    // A plain function pointer lets one table mix target types; the lambdas convert to it because
    // they capture nothing.
    std::expected<std::string, std::string> (*read)(const json&, std::string_view, std::string_view);
    const char* error;
  };
  auto as_string = [](const json& a, std::string_view k, std::string_view c) { return fw::read_arg<std::string>(a, k, c); };
  // The number becomes text only to fit the shared signature; the error passes through unchanged.
  auto u64_text = [](const json& a, std::string_view k, std::string_view c) -> std::expected<std::string, std::string> {
    auto v = fw::read_arg<std::uint64_t>(a, k, c);
    if (!v) return std::unexpected(v.error());
    return std::to_string(*v);
  };
  // An absent key and a null are told apart. For u64, -2 is an invalid value because it is an
  // integer out of range, while 1.5 is an invalid type.
  const Case cases[] = {
      {"missing", as_string, "invalid args `missing` for command `tts_speak`: missing required key missing"},
      {"none", as_string, "invalid args `none` for command `tts_speak`: invalid type: null, expected a string"},
      {"count", as_string, "invalid args `count` for command `tts_speak`: invalid type: integer `3`, expected a string"},
      {"text", u64_text, "invalid args `text` for command `tts_speak`: invalid type: string \"hi\", expected u64"},
      {"neg", u64_text, "invalid args `neg` for command `tts_speak`: invalid value: integer `-2`, expected u64"},
      {"rate", u64_text, "invalid args `rate` for command `tts_speak`: invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : cases) {
    auto got = c.read(ARGS, c.key, "tts_speak");
    ASSERT_FALSE(got.has_value()) << c.key;
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(InvokeArgs, OptionalAbsentOrNullIsNoneButWrongTypeFails) {
  // The outer value() shows that the read succeeded; the optional inside it is what is compared
  // with nullopt.
  EXPECT_EQ(fw::read_optional_arg<std::string>(ARGS, "missing", "c").value(), std::nullopt);
  EXPECT_EQ(fw::read_optional_arg<std::string>(ARGS, "none", "c").value(), std::nullopt);
  EXPECT_EQ(fw::read_optional_arg<std::string>(ARGS, "text", "c").value(), "hi");
  auto wrong = fw::read_optional_arg<std::uint64_t>(ARGS, "text", "velmo_update_begin");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "invalid args `text` for command `velmo_update_begin`: invalid type: string \"hi\", expected u64");
}

}  // namespace
