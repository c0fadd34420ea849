// The hand-off address: query-value encoding and the same-origin next-path rule.
#include "shared_signin/handoff_url.h"

#include <gtest/gtest.h>

#include "shared_signin/sso.h"
#include "velmo/build_settings.h"

namespace signin {
namespace {

// Encoding goes byte by byte: the two bytes of \xC3\xA9 become two escapes, %C3%A9. The last input
// carries an explicit length of 3, since a plain literal would end at its leading NUL and test
// nothing.
TEST(PercentEncodeComponent, KeepsOnlyUnreservedBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {"/", "%2F"},
      {"+", "%2B"},
      {"?=&#%", "%3F%3D%26%23%25"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode_component(c.in), c.out) << c.in;
}

TEST(SanitizeNextPath, KeepsOnlyTheSameOriginPath) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},
      {" \t\n", "/"},
      {"https://app.velmo.test", "/"},
      {"https://app.velmo.test/a/b?c=1#d", "/a/b?c=1#d"},
      {"https://app.velmo.test?x=1", "/?x=1"},
      {"https://app.velmo.test#f", "/#f"},
      {"  /a/b  ", "/a/b"},
      {"\xE3\x80\x80/a/b\xC2\xA0", "/a/b"},  // ideographic and no-break spaces are white space too
      {"///x", "/x"},
      {"https:////x", "/x"},
      {"foo/bar", "/bar"},
      {"nothing", "/"},
      {"https://app.velmo.test/p?u=https://other.test/q", "/p?u=https://other.test/q"},
      {"https://evil.test//other.test/x", "/other.test/x"},
      // A browser reads a backslash as a slash and drops tabs and line breaks: none may lead a host in.
      {"https://evil.test/\\other.test/x", "/other.test/x"},
      {"/\\\\other.test", "/other.test"},
      {"https://evil.test/\t/other.test", "/other.test"},
      {"/\n\r/\\other.test/a\\b", "/other.test/a\\b"},
      {"/app/kdx?standalone=1&sv=1.0.0.2", "/app/kdx?standalone=1&sv=1.0.0.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_next_path(c.in), c.out) << c.in;
  // Pins the panel's address to the path that the next test expects in encoded form.
  EXPECT_EQ(sanitize_next_path(velmo::PANEL_URL), "/app/kdx?standalone=1&sv=1.0.0.2");
}

TEST(SessionHandoffUrl, EncodesTicketAndNextPath) {
  // The & inside the next path must become %26, or sv would be read as a parameter of the hand-off
  // address itself.
  EXPECT_EQ(session_handoff_url("tick+et/1", sanitize_next_path(velmo::PANEL_URL)),
            std::string(PLATFORM_BASE) +
                "/api/sso/session?ticket=tick%2Bet%2F1&next=%2Fapp%2Fkdx%3Fstandalone%3D1%26sv%3D1.0.0.2");
  // The base has no trailing slash, so "/api" can be appended directly.
  EXPECT_EQ(PLATFORM_BASE, "https://" + std::string(velmo::PLATFORM_HOST));
}

}  // namespace
}  // namespace signin
