// The title and boot-language rules over a fixed table of locale variables.
#include "shell/startup/locale.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// Checks how locale variables choose the window title and the boot language, and how one variable
// is read from the process. A case is a map that is wrapped here as the EnvLookup both rules take,
// so the table runs without touching the real environment. The returned function holds the map by
// reference, so the map must outlive it. The two rules can disagree over the same variables, which
// is why a case carries both answers.
shell::EnvLookup lookup(const Vars& vars) {
  return [&vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    // An unset name gives nullopt while a variable set to "" comes back as an empty string, so the
    // rules can tell the two apart.
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string describe(const Vars& vars) {
  std::string out;
  for (const auto& [k, v] : vars) out += k + "=[" + v + "] ";
  return out;
}

constexpr std::string_view EN = shell::ENGLISH_TITLE;
constexpr std::string_view FA = shell::PERSIAN_TITLE;

TEST(LocaleTitles, AreTheFixedTexts) {
  EXPECT_EQ(EN, "Scientific Computing");
  // The size counts UTF-8 bytes: words of 7 and 4 two-byte characters with one space between, 14 +
  // 1 + 8 = 23.
  EXPECT_EQ(FA.size(), 23u);
  EXPECT_EQ(FA, "\xd8\xb1\xd8\xa7\xdb\x8c\xd8\xa7\xd9\x86\xd8\xb4\xd9\x90 \xd8\xb9\xd9\x84\xd9\x85\xdb\x8c");
}

TEST(LocaleRules, TitleAndBootLanguageFollowTheLocaleVariables) {
  struct Case {
    Vars vars;
    std::string_view title;
    std::string_view lang;
  };
  // LANGUAGE can change the title but not the boot language: with LANG=en_US.UTF-8 and
  // LANGUAGE=fa:en the title is Persian, from the first entry, and the language is "en", from
  // LANG. A boot code must be exactly two bytes once cut and lower-cased, otherwise the next
  // variable is tried: LC_ALL=C.UTF-8 is passed over and LANG=fa_IR.UTF-8 gives "fa".
  const Case cases[] = {
      {{}, EN, ""},
      {{{"LANGUAGE", "fa"}}, EN, ""},
      {{{"LANG", "fa_IR.UTF-8"}}, FA, "fa"},
      {{{"LANG", "FA_IR"}}, FA, "fa"},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, FA, "en"},
      {{{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "en_US:fa"}}, EN, "fa"},
      {{{"LANG", "en_US"}, {"LANGUAGE", ": \t :fa:en"}}, FA, "en"},
      {{{"LANG", "fa_IR"}, {"LANGUAGE", " : "}}, FA, "fa"},  // no usable entry: the locale decides
      {{{"LC_ALL", "C"}, {"LANGUAGE", "fa"}}, EN, ""},
      {{{"LC_ALL", "POSIX"}, {"LANGUAGE", "fa"}}, EN, ""},
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "fa_IR.UTF-8"}}, EN, "fa"},
      {{{"LC_ALL", "c"}, {"LANGUAGE", "fa"}}, FA, ""},
      {{{"LC_ALL", "C@x"}, {"LANGUAGE", "fa"}}, FA, ""},
      {{{"LC_ALL", " C "}, {"LANGUAGE", "fa"}}, EN, ""},  // trimmed before the C test
      {{{"LC_ALL", "fa_IR"}, {"LC_MESSAGES", "en_US"}, {"LANG", "de_DE"}}, FA, "fa"},
      {{{"LC_MESSAGES", "en_US"}, {"LANG", "fa_IR"}}, EN, "en"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "fa"}}, FA, "fa"},
      {{{"LC_ALL", " "}, {"LANG", "fa_IR"}}, FA, "fa"},
      {{{"LC_ALL", "  "}, {"LANG", "fa_IR"}}, FA, "  "},  // two bytes, taken as they are
      {{{"LANG", " fa_IR"}}, FA, ""},
      {{{"LANG", "\xe3\x80\x80" "fa_IR\xc2\xa0"}}, FA, ""},  // Unicode White_Space trimmed too
      {{{"LANG", "prs_AF"}}, FA, ""},
      {{{"LANG", "per"}}, FA, ""},
      {{{"LANG", "fas.UTF-8"}, {"LC_MESSAGES", "pes"}}, FA, ""},
      {{{"LANG", "fa@latin"}}, FA, "fa"},
      {{{"LANG", "fa-IR"}}, FA, "fa"},
      {{{"LANG", "far_IR"}}, EN, ""},
      {{{"LANG", "f"}}, EN, ""},
      {{{"LANG", "_fa"}}, EN, ""},
      {{{"LANG", "\xc3\x89"}}, EN, "\xc3\xa9"},        // U+00C9 lower-cases to two bytes
      {{{"LANG", "\xc4\xb0"}}, EN, ""},                // U+0130 lower-cases to three bytes
      {{{"LANG", "\xe2\x84\xaa" "_X"}}, EN, ""},       // KELVIN SIGN: three bytes become "k"
      {{{"LANG", "DE_de"}}, EN, "de"},
  };
  for (const auto& c : cases) {
    auto env = lookup(c.vars);
    EXPECT_EQ(shell::window_title(env), c.title) << describe(c.vars);
    EXPECT_EQ(shell::boot_lang(env), c.lang) << describe(c.vars);
  }
}

TEST(IsPersianLocale, CodeBeforeTheFirstCutCharacter) {
  struct Case {
    std::string_view text;
    bool persian;
  };
  // The whole code must match, so "fan" and "far" fail although they begin with "fa". A colon or
  // an inner space does not end the code, so "fa:en" is compared whole and fails.
  const Case cases[] = {
      {"fa", true},         {"FA", true},       {"Fas", true},      {"per_IR", true}, {"pes.UTF-8", true},
      {"prs-AF", true},     {"fa@x", true},     {" \tfa_IR\n", true}, {"fa_IR.UTF-8@euro", true},
      {"", false},          {"   ", false},     {"_fa", false},     {".fa", false},   {"f", false},
      {"fan", false},       {"en", false},      {"far", false},     {"f a", false},   {"fa:en", false},
      {"\xef\xbd\x86\xef\xbd\x81", false},  // full-width "fa" is not lower-cased to ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_persian_locale(c.text), c.persian) << "[" << c.text << "]";
}

TEST(ProcessEnv, AbsentWhenUnsetOrNotUtf8) {
  // The names are this test's own, so the shared environment of the test process is not disturbed.
  ::setenv("KDX_LOCALE_TEST_OK", "fa_IR.UTF-8", 1);
  ::setenv("KDX_LOCALE_TEST_BAD", "fa_IR.\xff", 1);
  ::unsetenv("KDX_LOCALE_TEST_UNSET");
  EXPECT_EQ(shell::process_env("KDX_LOCALE_TEST_OK"), "fa_IR.UTF-8");
  // The byte 0xff cannot occur in UTF-8, so the value is reported as absent rather than passed on
  // damaged.
  EXPECT_EQ(shell::process_env("KDX_LOCALE_TEST_BAD"), std::nullopt);
  EXPECT_EQ(shell::process_env("KDX_LOCALE_TEST_UNSET"), std::nullopt);
}

}  // namespace
