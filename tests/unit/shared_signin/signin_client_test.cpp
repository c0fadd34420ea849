// Which HTTPS client the sign-in builds, and what happens when none can be built.
#include <gtest/gtest.h>

#include <vector>

#include "shared_signin/sso.h"

namespace signin {
namespace {

using namespace std::chrono_literals;

struct Builds {
  int refuse;  // how many builds fail before one succeeds
  std::vector<fw::HttpSettings> asked;

  HttpClientBuilder builder() {
    return [this](fw::HttpSettings s) -> std::expected<fw::HttpClient, fw::HttpError> {
      asked.push_back(s);
      if (static_cast<int>(asked.size()) <= refuse) return std::unexpected(fw::HttpError{"no TLS here"});
      return fw::HttpClient::create(std::move(s));
    };
  }
};

TEST(SigninHttpClient, FallsBackToTheDefaultsThenFailsTheCallingThread) {
  Builds first{0, {}};
  auto client = signin_http_client(first.builder());
  ASSERT_TRUE(client);
  ASSERT_EQ(first.asked.size(), 1u);
  EXPECT_EQ(client->settings().connect_timeout, std::optional(std::chrono::milliseconds(4s)));
  EXPECT_EQ(client->settings().head_timeout, 8s);
  EXPECT_EQ(client->settings().body_timeout, 8s);
  EXPECT_EQ(client->settings().user_agent, std::optional<std::string>("VelmoDesktop-Signin/0.1.0"));

  Builds second{1, {}};
  auto fallback = signin_http_client(second.builder());
  ASSERT_TRUE(fallback);
  ASSERT_EQ(second.asked.size(), 2u);
  EXPECT_EQ(fallback->settings().connect_timeout, std::nullopt);
  EXPECT_EQ(fallback->settings().head_timeout, 30s);
  EXPECT_EQ(fallback->settings().user_agent, std::nullopt);

  // Not the end of the process: the thread's caller decides (a job answers, the shell stops).
  Builds none{2, {}};
  auto neither = signin_http_client(none.builder());
  ASSERT_FALSE(neither) << "a client was built";
  EXPECT_EQ(neither.error().text, "[velmo-signin] the HTTPS client could not be built: no TLS here");
  EXPECT_EQ(none.asked.size(), 2u);
}

}  // namespace
}  // namespace signin
