// The page API's messages, built by the injected script itself in a script context, and read by
// the bridge; and the forged messages that any frame can post to the same handler.
#include "framework/app/internal/core.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Runs the injected page script in a bare JavaScriptCore context whose message handler only
// collects what is posted, then gives the resulting script values to fw::read_page_message.
// Messages built by the API must come back with the same command and arguments, while values
// written by hand must be refused with a specific error. The same KEY goes into the script and the
// reader, except where the reader is given an empty one.
constexpr std::string_view KEY = "0123456789abcdef0123456789abcdef";

using Owned = std::unique_ptr<JSCValue, decltype(&g_object_unref)>;

// Each test gets its own context, so neither the posted list nor the API carries over. Owned
// values are locals of the test body and are released before TearDown drops the context.
class PageMessages : public testing::Test {
 protected:
  void SetUp() override {
    js_ = jsc_context_new();
    // A frame's view of the handler: every message is kept, and the call answers at once.
    run("var window = globalThis; var posted = [];"
        "window.webkit = {messageHandlers: {__fw_ipc: {postMessage: function (m) { posted.push(m); return Promise.resolve(null); }}}};");
    // Runs after the handler is defined, so the script finds it whether it looks it up at once or
    // on each call.
    run(fw::page_api_script(KEY, fw::IPC_HANDLER_NAME, "__VELMO_IPC__"));
  }
  void TearDown() override { g_object_unref(js_); }

  // Evaluation returns a new reference, which Owned releases; the exception belongs to the context
  // and is not released here. A script error is recorded as a failure, but the value is still
  // returned.
  Owned run(const std::string& script) {
    Owned value(jsc_context_evaluate(js_, script.c_str(), -1), &g_object_unref);
    if (JSCException* e = jsc_context_get_exception(js_)) ADD_FAILURE() << jsc_exception_get_message(e);
    return value;
  }
  // What the page API posts for one call.
  Owned posted_by_api(const std::string& call) {
    // The list is emptied first, so posted[0] is the message of this call and not of an earlier
    // one.
    run("posted = []; window.__VELMO_IPC__.invoke(" + call + ");");
    return run("posted[0]");
  }

  JSCContext* js_ = nullptr;
};

// Arguments are compared as dumped text. The dump sorts names, so {text, rate, n} is expected back
// as n, rate, text, and an omitted argument object is expected as {}.
TEST_F(PageMessages, TheApiIsReadAsCalled) {
  struct Case {
    std::string call, command, args;
  } cases[] = {
      {"'velmo_app_ready', {}", "velmo_app_ready", "{}"},
      {"'velmo_app_ready'", "velmo_app_ready", "{}"},
      {"'tts_speak', {text: 'a\"b\\\\c\\u0631', rate: 1.5, n: null}", "tts_speak", R"({"n":null,"rate":1.5,"text":"a\"b\\cر"})"},
      // A name with the characters that end or escape a JSON string.
      {"'x\"y\\\\z\"', {a: [1]}", "x\"y\\z\"", R"({"a":[1]})"},
      {"'', {}", "", "{}"},
      // Long arguments travel in the other form.
      {"'velmo_update_chunk', {data: 'QUJD'.repeat(50000)}", "velmo_update_chunk",
       "{\"data\":\"" + [] { std::string s; for (int i = 0; i < 50000; ++i) s += "QUJD"; return s; }() + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    Owned message = posted_by_api(c.call);
    auto read = fw::read_page_message(message.get(), KEY);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->command, c.command);
    EXPECT_EQ(read->args.dump(), c.args);
  }
}

TEST_F(PageMessages, ForgedOrOversizedMessagesAreRefused) {
  // A std::string, because a string_view cannot be joined to literals with +.
  const std::string key(KEY);
  // Spliced into the scripts as a number, so the context builds the long strings itself.
  const std::string limit = std::to_string(fw::MAX_MESSAGE_BYTES);
  // The expected errors also fix an order of checks. A plain string one character over the limit
  // is too large although it holds no key, while an object with a wrong key is refused for the
  // key, however long that key is. Shape errors are expected only once the key matches.
  struct Case {
    std::string value;
    std::string_view error;
  } cases[] = {
      {"'velmo_app_ready'", "invalid invoke key"},
      {"'{\"command\":\"velmo_app_ready\",\"args\":{},\"key\":\"" + key + "\"}'", "invalid invoke key"},
      {"'" + key.substr(1) + "\"velmo_app_ready\"{}'", "invalid invoke key"},
      {"({command: 'velmo_app_ready', args: '{}'})", "invalid invoke key"},
      {"({key: '00000000000000000000000000000000', command: 'velmo_app_ready', args: '{}'})", "invalid invoke key"},
      {"({key: 7, command: 'velmo_app_ready', args: '{}'})", "invalid invoke key"},
      {"({key: 'x'.repeat(" + limit + " * 2), command: 'velmo_app_ready', args: '{}'})", "invalid invoke key"},
      {"42", "invalid invoke message"},
      {"null", "invalid invoke message"},
      {"'" + key + "'", "invalid invoke message"},
      {"'" + key + "velmo_app_ready{}'", "invalid invoke message"},
      {"'" + key + "\"velmo_app_ready{}'", "invalid invoke message"},
      {"'" + key + "\"velmo_app_ready\"'", "invalid invoke message"},
      {"'" + key + "\"velmo_app_ready\"[1]'", "invalid invoke message"},
      {"'" + key + "\"velmo_app_ready\"{} {}'", "invalid invoke message"},
      {"({key: '" + key + "', command: 7, args: '{}'})", "invalid invoke message"},
      {"({key: '" + key + "', command: 'velmo_app_ready', args: {}})", "invalid invoke message"},
      {"({key: '" + key + "', command: 'velmo_app_ready', args: '[]'})", "invalid invoke message"},
      // Over the limit, in either form: refused whatever the text is.
      {"'" + key + "\"velmo_app_ready\"{\"pad\":\"' + 'x'.repeat(" + limit + ") + '\"}'", "invoke message too large"},
      {"'x'.repeat(" + limit + " + 1)", "invoke message too large"},
      {"({key: '" + key + "', command: 'velmo_app_ready', args: 'x'.repeat(" + limit + ")})", "invoke message too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 200));
    Owned message = run(c.value);
    auto read = fw::read_page_message(message.get(), KEY);
    ASSERT_FALSE(read.has_value()) << read->command;
    EXPECT_EQ(read.error(), c.error);
  }
}

// With an empty key, a plain prefix comparison would match any text. The second value is exactly
// the string form with nothing in front of the command, so it would pass such a comparison; both
// must fail on the key.
TEST_F(PageMessages, WithoutAKeyNothingIsAdmitted) {
  Owned message = posted_by_api("'velmo_app_ready', {}");
  Owned bare(jsc_value_new_string(js_, "\"velmo_app_ready\"{}"), &g_object_unref);
  for (JSCValue* value : {message.get(), bare.get()}) {
    auto read = fw::read_page_message(value, "");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "invalid invoke key");
  }
}

}  // namespace
