// The single-sign-on calls against the stand-in platform over real TLS (run inside the sandbox).
#include "shared_signin/sso.h"

#include <gtest/gtest.h>

#include "../standin_control.h"

namespace signin {
namespace {

using kdx_test::Standin;
using json = nlohmann::json;

class SsoTest : public ::testing::Test {
 protected:
  void SetUp() override { Standin::reset(); }
};

struct ReplyCase {
  const char* name;
  json reply;
  std::expected<std::string, SsoError> expected;
};

const std::string TICKET_16 = "0123456789abcdef";

TEST_F(SsoTest, MintTicketJudgesTheReply) {
  const ReplyCase cases[] = {
      {"ticket of 16 bytes", {{"json", {{"ticket", TICKET_16}}}}, TICKET_16},
      {"more members", {{"json", {{"a", 1}, {"ticket", TICKET_16 + "x"}}}}, TICKET_16 + "x"},
      {"ticket of 15 bytes", {{"json", {{"ticket", TICKET_16.substr(1)}}}}, std::unexpected(SsoError::BadReply)},
      {"ticket as number", {{"json", {{"ticket", 1234567890123456789}}}}, std::unexpected(SsoError::BadReply)},
      {"no ticket", {{"json", json::object()}}, std::unexpected(SsoError::BadReply)},
      {"array body", {{"json", json::array({TICKET_16})}}, std::unexpected(SsoError::BadReply)},
      {"401", {{"status", 401}, {"json", {{"ticket", TICKET_16}}}}, std::unexpected(SsoError::Refused)},
      {"403", {{"status", 403}, {"json", {{"ticket", TICKET_16}}}}, std::unexpected(SsoError::Refused)},
      // Had the body been read, the cut would have made this a bad reply.
      {"403 with its body cut short", {{"status", 403}, {"body", "{\"ticket\":\"0123456789abcdef\"}"}, {"close_after", 2}},
       std::unexpected(SsoError::Refused)},
      {"404", {{"status", 404}, {"json", {{"ticket", TICKET_16}}}}, std::unexpected(SsoError::Unavailable)},
      {"500", {{"status", 500}, {"body", "oops"}}, std::unexpected(SsoError::Unavailable)},
      {"204 with empty body", {{"status", 204}}, std::unexpected(SsoError::BadReply)},
      {"JSON followed by text", {{"body", "{\"ticket\":\"" + TICKET_16 + "\"} trailing"}}, std::unexpected(SsoError::BadReply)},
      {"JSON and trailing white space", {{"body", "{\"ticket\":\"" + TICKET_16 + "\"}\r\n "}}, TICKET_16},
      {"body cut short", {{"body", "{\"ticket\":\"" + TICKET_16 + "\"}"}, {"close_after", 5}}, std::unexpected(SsoError::BadReply)},
      {"connection dropped", {{"drop", true}}, std::unexpected(SsoError::Unavailable)},
  };
  auto client = signin_http_client().value();
  for (const auto& c : cases) {
    Standin::script(std::string(TICKET_PATH), json::array({c.reply}));
    EXPECT_EQ(mint_ticket(client, "access-token"), c.expected) << c.name;
  }
}

TEST_F(SsoTest, MintTicketSendsTheBearerTokenAndFixedBody) {
  auto client = signin_http_client().value();
  ASSERT_TRUE(mint_ticket(client, "acc.ess-Token_1"));
  auto seen = Standin::requests(std::string(TICKET_PATH));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["host"], velmo::PLATFORM_HOST);
  EXPECT_EQ(seen[0]["body"], "{\"panel\":\"pexa-desktop\"}");
  EXPECT_EQ(Standin::header(seen[0], "Authorization"), "Bearer acc.ess-Token_1");
  EXPECT_EQ(Standin::header(seen[0], "Content-Type"), "application/json");
  EXPECT_EQ(Standin::header(seen[0], "User-Agent"), "VelmoDesktop-Signin/0.1.0");
}

TEST_F(SsoTest, AccessTokenThatCannotStandInAHeaderSendsNothing) {
  auto client = signin_http_client().value();
  for (const char* token : {"abc\ndef", "abc\r\nX-Evil: 1", "abc\x01"})
    EXPECT_EQ(mint_ticket(client, token), std::unexpected(SsoError::Unavailable));
  EXPECT_EQ(Standin::requests(std::string(TICKET_PATH)).size(), 0u);
}

TEST_F(SsoTest, ClientSessionJudgesTheReply) {
  const struct {
    const char* name;
    json reply;
    std::optional<SsoSession> session;
    SsoError error;
  } cases[] = {
      {"full reply", {{"json", {{"user", {{"id", "u-1"}, {"name", "x"}}}, {"token", "t"}, {"refreshToken", "r"}}}},
       SsoSession{"u-1", "t", "r"}, {}},
      {"empty token and refresh token", {{"json", {{"user", {{"id", "u"}}}, {"token", ""}, {"refreshToken", ""}}}},
       SsoSession{"u", "", ""}, {}},
      {"user as string", {{"json", {{"user", "u"}, {"token", "t"}, {"refreshToken", "r"}}}}, std::nullopt, SsoError::BadReply},
      {"empty user id", {{"json", {{"user", {{"id", ""}}}, {"token", "t"}, {"refreshToken", "r"}}}}, std::nullopt, SsoError::BadReply},
      {"numeric user id", {{"json", {{"user", {{"id", 7}}}, {"token", "t"}, {"refreshToken", "r"}}}}, std::nullopt, SsoError::BadReply},
      {"no refresh token", {{"json", {{"user", {{"id", "u"}}}, {"token", "t"}}}}, std::nullopt, SsoError::BadReply},
      {"token as null", {{"json", {{"user", {{"id", "u"}}}, {"token", nullptr}, {"refreshToken", "r"}}}}, std::nullopt, SsoError::BadReply},
      {"401", {{"status", 401}}, std::nullopt, SsoError::Refused},
      {"502", {{"status", 502}}, std::nullopt, SsoError::Unavailable},
  };
  auto client = signin_http_client().value();
  for (const auto& c : cases) {
    Standin::script(std::string(CLIENT_SESSION_PATH), json::array({c.reply}));
    auto got = client_session(client, "ticket-0123456789");
    ASSERT_EQ(got.has_value(), c.session.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->user_id, c.session->user_id) << c.name;
      EXPECT_EQ(got->token, c.session->token) << c.name;
      EXPECT_EQ(got->refresh_token, c.session->refresh_token) << c.name;
    } else {
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
}

TEST_F(SsoTest, ClientSessionSendsTheTicketAsGivenAndNoAuthorization) {
  auto client = signin_http_client().value();
  ASSERT_TRUE(client_session(client, " tick\"et\\é "));
  auto seen = Standin::requests(std::string(CLIENT_SESSION_PATH));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["body"], "{\"ticket\":\" tick\\\"et\\\\é \"}");
  EXPECT_EQ(Standin::header(seen[0], "Authorization"), "");
  EXPECT_EQ(Standin::header(seen[0], "User-Agent"), "VelmoDesktop-Signin/0.1.0");
}

TEST_F(SsoTest, RequestBodyMembersAreInByteOrderOfTheirNames) {
  json body = json::object();
  body["refreshToken"] = json_string_value("r");
  body["everywhere"] = true;
  body["Zed"] = 1;
  auto client = signin_http_client().value();
  ASSERT_TRUE(platform_post(client, "/api/order", body));
  auto seen = Standin::requests("/api/order");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["body"], "{\"Zed\":1,\"everywhere\":true,\"refreshToken\":\"r\"}");
}

TEST_F(SsoTest, ReplySlowerThanTheTimeOutIsUnavailable) {
  Standin::script(std::string(TICKET_PATH), json::array({{{"delay", 9}, {"json", {{"ticket", TICKET_16}}}}}));
  auto client = signin_http_client().value();
  EXPECT_EQ(mint_ticket(client, "access-token"), std::unexpected(SsoError::Unavailable));
}

}  // namespace
}  // namespace signin
