// The shared record: its validity rules, its stored text and the reader of stored texts.
#include "shared_signin/record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace signin {
namespace {

const std::string TOKEN = "abcdefghijklmnop";  // 16 bytes, the shortest valid token

struct ReadCase {
  const char* name;
  std::string text;
  std::optional<SharedRecord> expected;
};

SharedRecord rec(std::string user, std::string token, std::int64_t at) { return {1, user, token, at}; }

TEST(ReadSharedRecord, ParsesOnlyValidRecords) {
  const std::string tok = "\"" + TOKEN + "\"";
  const ReadCase cases[] = {
      {"object in fixed order", "{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + tok + ",\"updated_at\":7}",
       rec("u1", TOKEN, 7)},
      {"object in any order", "{\"updated_at\":7,\"refresh_token\":" + tok + ",\"user_id\":\"u1\",\"v\":1}",
       rec("u1", TOKEN, 7)},
      {"no updated_at is 0", "{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + tok + "}", rec("u1", TOKEN, 0)},
      {"negative updated_at kept", "{\"v\":1,\"user_id\":\"u\",\"refresh_token\":" + tok + ",\"updated_at\":-5}",
       rec("u", TOKEN, -5)},
      {"largest updated_at", "[1,\"u\"," + tok + ",9223372036854775807]", rec("u", TOKEN, INT64_MAX)},
      {"updated_at beyond 64 bits", "[1,\"u\"," + tok + ",9223372036854775808]", std::nullopt},
      {"updated_at as float", "[1,\"u\"," + tok + ",7.0]", std::nullopt},
      {"escapes decoded", "{\"v\":1,\"user_id\":\"\\u0075\",\"refresh_token\":" + tok + "}", rec("u", TOKEN, 0)},
      {"leading white space and trailing line feed", " \t\r\n{\"v\":1,\"user_id\":\"u\",\"refresh_token\":" + tok + "}\n",
       rec("u", TOKEN, 0)},
      {"other members skipped at any depth",
       "{\"x\":{\"v\":2,\"a\":[[{}],{\"user_id\":1}]},\"v\":1,\"y\":null,\"user_id\":\"u\",\"refresh_token\":" + tok +
           ",\"z\":[1.5,true,\"s\"]}",
       rec("u", TOKEN, 0)},
      {"array of three", "[1,\"u\"," + tok + "]", rec("u", TOKEN, 0)},
      {"array of four", "[1,\"u\"," + tok + ",12]", rec("u", TOKEN, 12)},
      {"array of two", "[1,\"u\"]", std::nullopt},
      {"array of five", "[1,\"u\"," + tok + ",12,0]", std::nullopt},
      {"array with wrong element type", "[1,2," + tok + "]", std::nullopt},
      {"v twice", "{\"v\":1,\"v\":1,\"user_id\":\"u\",\"refresh_token\":" + tok + "}", std::nullopt},
      {"user_id twice", "{\"v\":1,\"user_id\":\"u\",\"user_id\":\"u\",\"refresh_token\":" + tok + "}", std::nullopt},
      {"updated_at twice", "{\"v\":1,\"user_id\":\"u\",\"refresh_token\":" + tok + ",\"updated_at\":1,\"updated_at\":1}",
       std::nullopt},
      {"v missing", "{\"user_id\":\"u\",\"refresh_token\":" + tok + "}", std::nullopt},
      {"refresh_token missing", "{\"v\":1,\"user_id\":\"u\"}", std::nullopt},
      {"v 2", "{\"v\":2,\"user_id\":\"u\",\"refresh_token\":" + tok + "}", std::nullopt},
      {"v 1.0", "{\"v\":1.0,\"user_id\":\"u\",\"refresh_token\":" + tok + "}", std::nullopt},
      {"v as string", "{\"v\":\"1\",\"user_id\":\"u\",\"refresh_token\":" + tok + "}", std::nullopt},
      {"v null", "{\"v\":null,\"user_id\":\"u\",\"refresh_token\":" + tok + "}", std::nullopt},
      {"v 256", "{\"v\":256,\"user_id\":\"u\",\"refresh_token\":" + tok + "}", std::nullopt},
      {"user_id as object", "{\"v\":1,\"user_id\":{},\"refresh_token\":" + tok + "}", std::nullopt},
      {"second object after", "{\"v\":1,\"user_id\":\"u\",\"refresh_token\":" + tok + "}{}", std::nullopt},
      {"text after", "{\"v\":1,\"user_id\":\"u\",\"refresh_token\":" + tok + "} x", std::nullopt},
      {"empty text", "", std::nullopt},
      {"only white space", "  \n", std::nullopt},
      {"top-level string", "\"x\"", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"v\":1,\"user_id\":\"u\",\"refresh_token\":" + tok + "}", std::nullopt},
      {"broken JSON", "{\"v\":1,", std::nullopt},
      {"user id with a space", "[1,\"a b\"," + tok + "]", std::nullopt},
      {"token with a percent sign", "[1,\"u\",\"abcdefghijklmno%\"]", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_shared_record(c.text), c.expected) << c.name;
  }
}

TEST(ReadSharedRecord, NestingBeyondTheReaderLimitGivesNone) {
  std::string deep = "{\"x\":" + std::string(10000, '[') + std::string(10000, ']') +
                     ",\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"" + TOKEN + "\"}";
  EXPECT_EQ(parse_shared_record(deep), std::nullopt);
  std::string shallow = "{\"x\":" + std::string(20, '[') + std::string(20, ']') +
                        ",\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"" + TOKEN + "\"}";
  EXPECT_NE(parse_shared_record(shallow), std::nullopt);
}

struct MakeCase {
  const char* name;
  std::string user_id;
  std::string token;
  bool valid;
};

TEST(MakeSharedRecord, AppliesTheUserIdAndTokenRules) {
  const MakeCase cases[] = {
      {"letters digits _ -", "Ab_9-z", TOKEN, true},
      {"user id of 64 bytes", std::string(64, 'u'), TOKEN, true},
      {"user id of 65 bytes", std::string(65, 'u'), TOKEN, false},
      {"empty user id", "", TOKEN, false},
      {"user id with a dot", "a.b", TOKEN, false},
      {"user id with a space", "a b", TOKEN, false},
      {"user id with a non-ASCII letter", "\xC3\xA9", TOKEN, false},
      {"token of 15 bytes", "u", std::string(15, 't'), false},
      {"token of 4096 bytes", "u", std::string(4096, 't'), true},
      {"token of 4097 bytes", "u", std::string(4097, 't'), false},
      {"token with + / = ~ . - _", "u", "ab+/=~.-_cdefghij", true},
      {"token with a percent sign", "u", "abcdefghijklmno%", false},
      {"token with a space", "u", "abcdefgh ijklmnop", false},
      {"token with a non-ASCII byte", "u", "abcdefghijklmno\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    auto made = make_shared_record(c.user_id, c.token);
    EXPECT_EQ(made.has_value(), c.valid) << c.name;
    if (made) {
      EXPECT_EQ(made->v, 1) << c.name;
      EXPECT_EQ(made->user_id, c.user_id) << c.name;
      EXPECT_EQ(made->refresh_token, c.token) << c.name;
    }
  }
}

TEST(MakeSharedRecord, StampsTheRecordWithTheClock) {
  auto before = now_ms();
  auto made = make_shared_record("u", TOKEN);
  auto after = now_ms();
  ASSERT_TRUE(made);
  EXPECT_GE(made->updated_at, before);
  EXPECT_LE(made->updated_at, after);
  EXPECT_GT(before, 1'700'000'000'000);  // a plausible epoch-milliseconds reading
}

TEST(CheckTokenChars, ReportsAByteOutsideTheAlphabet) {
  EXPECT_FALSE(check_token_chars(""));
  EXPECT_FALSE(check_token_chars("aZ09+-./=_~"));
  EXPECT_TRUE(check_token_chars("a b"));
  EXPECT_TRUE(check_token_chars(std::string("a\0b", 3)));
  EXPECT_TRUE(check_token_chars("\xC3\xA9"));
}

TEST(SharedRecordToJson, WritesCompactMembersInFixedOrder) {
  const struct {
    SharedRecord record;
    const char* text;
  } cases[] = {
      {{1, "u-1", TOKEN, 1735689600000}, "{\"v\":1,\"user_id\":\"u-1\",\"refresh_token\":\"abcdefghijklmnop\",\"updated_at\":1735689600000}"},
      {{1, "u", TOKEN, -5}, "{\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"abcdefghijklmnop\",\"updated_at\":-5}"},
      {{255, "a\"b", "t\\", 0}, "{\"v\":255,\"user_id\":\"a\\\"b\",\"refresh_token\":\"t\\\\\",\"updated_at\":0}"},
  };
  for (const auto& c : cases) EXPECT_EQ(shared_record_to_json(c.record), c.text);
}

TEST(SharedRecordToJson, ReadsBackAsTheSameRecord) {
  auto made = make_shared_record("user_42", "tok+/=~" + TOKEN);
  ASSERT_TRUE(made);
  EXPECT_EQ(parse_shared_record(shared_record_to_json(*made)), made);
}

TEST(VaultIds, AreTheSharedCoordinates) {
  auto ids = vault_ids();
  EXPECT_EQ(ids.service, "org.velmo.desktop.signin");
  EXPECT_EQ(ids.account, "shared");
}

}  // namespace
}  // namespace signin
