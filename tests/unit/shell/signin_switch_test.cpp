// The shared sign-in switch: off only for "0" trimmed of Unicode white space, read on every call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "shared_signin/startup.h"

namespace {

TEST(SharedSigninSwitch, OffOnlyForZeroTrimmedOfUnicodeWhiteSpace) {
  struct Case {
    std::optional<std::string_view> value;
    bool on;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"0", false},
      {" 0 ", false},
      {"0\n", false},
      {"\t\r\n\v\f0", false},
      {"\u00a00\u3000\u2028\u0085", false},  // no-break, ideographic, line separator, next line
      {"", true},
      {"   ", true},
      {"1", true},
      {"00", true},
      {"0 0", true},
      {"false", true},
      {"off", true},
      {"no", true},
      {"\u200b0", true},  // the zero-width space is not white space
      {"\u0660", true},   // another script's zero is not "0"
      {"0\xff", true},    // not UTF-8: on, whatever the bytes look like
      {"\xc2\xa0" "0\xc2", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signin::shared_signin_switch(c.value), c.on) << (c.value ? "'" + std::string(*c.value) + "'" : "absent");
  }
}

TEST(SharedSigninSwitch, ReadsTheEnvironmentOnEveryCall) {
  ASSERT_EQ(::setenv(signin::SWITCH_VARIABLE, " 0\n", 1), 0);
  EXPECT_FALSE(signin::shared_signin_enabled());
  ASSERT_EQ(::setenv(signin::SWITCH_VARIABLE, "1", 1), 0);
  EXPECT_TRUE(signin::shared_signin_enabled());
  ASSERT_EQ(::setenv(signin::SWITCH_VARIABLE, "0", 1), 0);
  EXPECT_FALSE(signin::shared_signin_enabled());
  ASSERT_EQ(::unsetenv(signin::SWITCH_VARIABLE), 0);
  EXPECT_TRUE(signin::shared_signin_enabled());
}

}  // namespace
