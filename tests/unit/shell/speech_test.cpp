// The rules of the speech commands: rate value, language, text cut, blank text, speaking process.
#include "shell/speech/speech.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace shell {
namespace {

// Checks the steps that turn a speech request into a command line: the rate factor becomes a whole
// number, the language is cut to its first part, and the text is limited in length and tested for
// blankness. The last test puts rate, language and text together and compares the finished program
// call. The helper here builds the long inputs for the length limit.
std::string repeat(std::string_view chunk, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += chunk;
  return out;
}

TEST(SpeechRate, FactorGivesTheValueAfterR) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double factor;
    // The value is (factor - 1) * 100, rounded and held to -90..100: 0.75 gives -25, 1.125 gives
    // 12.5 and so 13, and 0.05 would give -95 but stops at -90.
    int value;
  } cases[] = {
      {1.0, 0},    {0.75, -25}, {1.5, 50},   {2.0, 100},  {2.0001, 100}, {3, 100},
      {0.1, -90},  {0.05, -90}, {0, -90},    {-1, -90},   {-0.0, -90},   {1e300, 100},
      {-1e300, -90}, {inf, 100}, {-inf, -90},
      // half away from zero, not to even and not truncated
      {1.125, 13}, {0.875, -13}, {0.625, -38},
      // float arithmetic: in double these give -57 and -53
      {0.425, -58}, {0.475, -52},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speech_rate_value(rate_factor(c.factor)), c.value) << "factor " << c.factor;
  }
  // NaN compares false with both limits, so clamping alone would not settle it; the result is 0,
  // the same as for factor 1.0.
  EXPECT_EQ(speech_rate_value(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(SpeechLanguage, CutsAtTheFirstDashOrUnderscore) {
  struct Case {
    std::string_view lang, part;
  } cases[] = {
      {"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"},       {"", ""},
      {"-IR", ""},     {"zh_Hant-TW", "zh"}, {"FA-ir", "FA"}, {"pt-BR_x", "pt"},
  };
  // Whichever separator comes first ends the part, so "zh_Hant-TW" gives "zh", and letter case is
  // left alone.
  for (const auto& c : cases) EXPECT_EQ(speech_language(c.lang), c.part) << c.lang;
}

TEST(SpokenText, KeepsTheFirst400ScalarValues) {
  const std::string sin = "\u0633";            // 2 bytes
  const std::string clef = "\U0001D11E";       // 4 bytes
  const std::string mixed = "a" + sin + "\u20ac" + clef;  // 4 scalar values, 10 bytes
  struct Case {
    std::string text, kept;
  } cases[] = {
      {"", ""},
      {"hello", "hello"},
      {repeat("x", 400), repeat("x", 400)},
      {repeat("x", 500), repeat("x", 400)},
      {repeat(sin, 400), repeat(sin, 400)},
      {repeat(sin, 450), repeat(sin, 400)},
      {repeat(clef, 401), repeat(clef, 400)},
      {repeat(mixed, 101), repeat(mixed, 100)},
      {repeat("x", 399) + sin + "tail", repeat("x", 399) + sin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_scalar_values(c.text, SPOKEN_TEXT_LIMIT), c.kept) << c.text.size() << " bytes";
  }
}

TEST(SpokenText, BlankIsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string text;
    bool blank;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"\t\n\v\f\r ", true},
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000", true},
      {"a", false},
      {"  a  ", false},
      {"\u200b", false},  // zero width space is a format character, not white space
      {"\u180e", false},  // no longer white space in Unicode
      {"\u00ad", false},
      {" \u0633 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_blank(c.text), c.blank) << c.text;
}

TEST(SpeechCommand, ArgumentsEndWithTheTextAfterEndOfOptions) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string text;
    float rate;
    // Absent and empty differ: nullopt leaves out "-l" altogether, while "" still passes "-l" with
    // an empty argument.
    std::optional<std::string> lang;
    Args args;
  } cases[] = {
      {"hello", 1.0f, std::nullopt, {"-r", "0", "--", "hello"}},
      {"salam", 0.75f, "fa-IR", {"-r", "-25", "-l", "fa", "--", "salam"}},
      {"hi", 3.0f, "", {"-r", "100", "-l", "", "--", "hi"}},
      // a text that looks like options is one argument, spoken as written
      {"-C --help", 1.5f, "en_US", {"-r", "50", "-l", "en", "--", "-C --help"}},
      {"  padded  ", 1.0f, std::nullopt, {"-r", "0", "--", "  padded  "}},
      {"a; rm -rf ~ $(x)", 1.0f, std::nullopt, {"-r", "0", "--", "a; rm -rf ~ $(x)"}},
  };
  for (const auto& c : cases) {
    const auto command = speech_command(c.text, c.rate, c.lang);
    EXPECT_EQ(command.program, "spd-say");
    // Comparing the whole list fixes order and count: "--" must stand directly before the text, or
    // "-C --help" would be read as options, and the text must remain a single element.
    EXPECT_EQ(command.args, c.args) << c.text;
    EXPECT_EQ(command.stdout_to, fw::Stdio::Null);
    EXPECT_EQ(command.stderr_to, fw::Stdio::Null);
  }
}

}  // namespace
}  // namespace shell
