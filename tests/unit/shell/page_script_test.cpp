// The quoting of the page globals and the shape of the main window's script.
#include <gtest/gtest.h>

#include "shell/windows/page_script.h"

namespace {

// Checks how values are written into the script of the main window. The first test covers the
// quoting of a single value, and the second the whole script, where the quoted panel address and
// language are assigned to globals ahead of the bridge code.
TEST(QuoteScriptValue, WritesEachCharacterByItsClass) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, so that a case can hold a NUL byte, given with an
    // explicit length.
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"printable ascii", "https://a.b/c?d=1&e='x'#f~", R"("https://a.b/c?d=1&e='x'#f~")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"tab cr lf nul", std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"escape and del", "\x1b\x7f", R"("\u{1b}\u{7f}")"},
      {"c1 control", "\xc2\x85", R"("\u{85}")"},
      {"persian letters kept", "\u0631\u0627\u06cc", "\"\u0631\u0627\u06cc\""},
      {"kasra is grapheme extend", "\u0634\u0650", "\"\u0634\\u{650}\""},
      {"zero width joiner", "\u200d", R"("\u{200d}")"},
      {"variation selector", "\ufe0f", R"("\u{fe0f}")"},
      {"format character", "\u200e", R"("\u{200e}")"},
      {"no-break space", "\u00a0", R"("\u{a0}")"},
      {"line and paragraph separators", "\u2028\u2029", R"("\u{2028}\u{2029}")"},
      {"ideographic space", "\u3000", R"("\u{3000}")"},
      {"private use", "\ue000", R"("\u{e000}")"},
      {"unassigned plane 4", "\xf1\x80\x80\x80", R"("\u{40000}")"},
      {"emoji kept", "\U0001F600", "\"\U0001F600\""},
      {"malformed utf-8 becomes the replacement character", "a\xff" "b", "\"a\ufffd" "b\""},
      {"script end tag stays inside the string", "</script><b>", R"("</script><b>")"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::quote_script_value(c.input), c.expected) << c.name;
}

TEST(MainWindowScript, GlobalsOnTheirOwnLinesThenTheBridge) {
  EXPECT_EQ(shell::main_window_script("https://app.velmo.test/app/kdx?x=\"1\"", "fa", "BRIDGE();"),
            "window.__QV_PANEL_URL=\"https://app.velmo.test/app/kdx?x=\\\"1\\\"\";\n"
            "window.__QV_BOOT_LANG=\"fa\";\n"
            "BRIDGE();");
  // With an empty bridge the script ends after the newline of the second global, and empty
  // language text still yields an assignment, so the global is defined.
  EXPECT_EQ(shell::main_window_script("u", "", ""), "window.__QV_PANEL_URL=\"u\";\nwindow.__QV_BOOT_LANG=\"\";\n");
}

}  // namespace
