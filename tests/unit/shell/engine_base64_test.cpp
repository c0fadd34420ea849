// A chunk's base64 decoded inside the script engine as the bridge reads the message, against the
// shell's own decoder over the same argument text read as JSON: where the engine answers, the
// bytes and the other arguments are the same; where it could differ, it leaves the text alone.
#include "framework/app/internal/core.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "framework/app/json_text.h"
#include "shell/update/base64.h"

namespace {

using OwnedValue = fw::Owned<JSCValue, g_object_unref>;

struct Case {
  std::string args;  // the arguments' JSON text as posted
  bool engine;       // the engine reads it
};

std::string random_base64(std::size_t bytes) {
  static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(5);
  std::string text;
  for (std::size_t i = 0; i < bytes / 3 * 4; ++i) text += ALPHABET[rng() % 64];
  return text + "QUI=";
}

TEST(EngineBase64, GivesTheShellDecodersBytesOrLeavesTheText) {
  const Case cases[] = {
      {R"({"data":"QUJD"})", true},
      {R"({"data":"QUJDRA=="})", true},
      {R"({"data":"QUJDREU="})", true},
      {R"({"data":""})", true},
      {R"({"data":"QU JD QQ=="})", true},
      {R"({"data":"QQ= ="})", true},
      {R"({"data":"QQ==  "})", true},
      {R"({"data":"QUJD","n":1,"s":"x"})", true},
      {R"({"data":")" + random_base64(1 << 20) + R"("})", true},
      // Leftover characters: without padding, one alone, bits left over.
      {R"({"data":"QUJDRA="})", false},
      {R"({"data":"QUJDRA"})", false},
      {R"({"data":"QUJDREU"})", false},
      {R"({"data":"QUJDR"})", false},
      {R"({"data":"QUJDRB=="})", false},
      // The end mark in the middle, and anything after it.
      {R"({"data":"QQ==QUJD"})", false},
      {R"({"data":"QQ==!junk"})", false},
      {R"({"data":"="})", false},
      // Bytes outside the alphabet, before the end mark.
      {R"({"data":"QU!D"})", false},
      {R"({"data":"QUJD\u00e9"})", false},
      {"{\"data\":\"QUJD\xc3\xa9\"}", false},
      {"{\"data\":\"QUJD\xef\xbf\xbd\"}", false},
      // White space: escaped, raw (not JSON), form feed (skipped by the engine, not by the shell).
      {R"({"data":"QU\nJD"})", false},
      {R"({"data":"QU\tJD"})", false},
      {"{\"data\":\"QU\nJD\"}", false},
      {"{\"data\":\"QU\tJD\"}", false},
      {"{\"data\":\"QU\rJD\"}", false},
      {"{\"data\":\"QU\fJD\"}", false},
      {R"({"data":"QU\fJD"})", false},
      {R"({"data":"QU\u0041JD"})", false},
      // The member elsewhere, twice, of another type; other members with escapes; bad JSON.
      {R"({"n":1,"data":"QUJD"})", false},
      {R"({"data":"QUJD","data":5})", false},
      {R"({"data":"QUJD","data":"QQ=="})", false},
      {R"({"data":"QUJD","d\u0061ta":5})", false},
      {R"({"data":"QUJD","s":"a\"b"})", false},
      {R"({"data":5})", false},
      {R"({"data":null})", false},
      {R"({"data":"QUJD",})", false},
      {R"({"data":"QUJD"}x)", false},
      {R"({"data":"QUJD")", false},
      {R"({"data":"QUJD)", false},
      {R"({ "data":"QUJD"})", false},
      {R"({"dat":"QUJD"})", false},
      {"", false},
  };
  JSCContext* js = jsc_context_new();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() < 200 ? c.args : c.args.substr(0, 200));
    const fw::Owned<GBytes, g_bytes_unref> bytes(g_bytes_new(c.args.data(), c.args.size()));
    const OwnedValue text(jsc_value_new_string_from_bytes(js, bytes.get()));
    const auto engine = fw::read_base64_argument(text.get(), "data");
    EXPECT_EQ(engine.has_value(), c.engine);
    if (!engine) continue;
    // Read as every other command's arguments are, then decoded by the shell.
    auto parsed = fw::parse_json_text(c.args);
    ASSERT_TRUE(parsed && parsed->is_object());
    ASSERT_TRUE(parsed->contains("data") && (*parsed)["data"].is_string());
    const auto want = shell::decode_base64((*parsed)["data"].get<std::string>());
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(engine->bytes, std::string(want->begin(), want->end()));
    parsed->erase("data");
    EXPECT_EQ(engine->args, *parsed);
  }
  // Under another key, and not under this one.
  const fw::Owned<GBytes, g_bytes_unref> other(g_bytes_new_static(R"({"blob":"QUJD"})", 15));
  const OwnedValue text(jsc_value_new_string_from_bytes(js, other.get()));
  const auto blob = fw::read_base64_argument(text.get(), "blob");
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->bytes, "ABC");
  EXPECT_FALSE(fw::read_base64_argument(text.get(), "data"));
  g_object_unref(js);
}

}  // namespace
