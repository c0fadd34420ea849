// The start-up argument rules: mode flags, UTF-8 check, and the choice of the start address.
#include "shell/startup/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::StartMode;

constexpr std::string_view kPanel = "https://app.velmo.test/app/kdx?standalone=1&sv=1.0.0.2";

TEST(StartMode, FlagsAreExactElementsAndTheStateFlagWins) {
  struct Case {
    std::vector<std::string> args;
    StartMode mode;
  };
  const Case cases[] = {
      {{"velmo-kdx"}, StartMode::Window},
      {{}, StartMode::Window},
      {{"velmo-kdx", "--velmo-signout"}, StartMode::Signout},
      {{"velmo-kdx", "--velmo-signin-state"}, StartMode::SigninState},
      {{"velmo-kdx", "--velmo-signout", "--velmo-signin-state"}, StartMode::SigninState},
      {{"velmo-kdx", "--velmo-signin-state", "x", "--velmo-signout"}, StartMode::SigninState},
      {{"velmo-kdx", "https://app.velmo.test/", "--velmo-signout", "--velmo-signout"}, StartMode::Signout},
      // The program name is an element like any other.
      {{"--velmo-signout"}, StartMode::Signout},
      {{"--velmo-signin-state", "--velmo-signout"}, StartMode::SigninState},
      // Anything but the exact bytes is no flag.
      {{"velmo-kdx", "--velmo-signout=1"}, StartMode::Window},
      {{"velmo-kdx", "--VELMO-SIGNOUT"}, StartMode::Window},
      {{"velmo-kdx", "--velmo-signin-state "}, StartMode::Window},
      {{"velmo-kdx", " --velmo-signout"}, StartMode::Window},
      {{"velmo-kdx", "--velmo-signin"}, StartMode::Window},
      {{"velmo-kdx", std::string("--velmo-signout\0", 16)}, StartMode::Window},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(shell::start_mode(c.args), c.mode) << shown;
  }
}

TEST(ArgsUtf8, RefusesAnyArgumentThatIsNotUtf8) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  const Case cases[] = {
      {{"velmo-kdx"}, true},
      {{"velmo-kdx", "https://app.velmo.test/\xd8\xb1\xd8\xa7"}, true},
      {{"velmo-kdx", "\xf0\x9f\x98\x80", ""}, true},
      {{"velmo-\xff"}, false},                           // the program name counts
      {{"velmo-kdx", "ok", "\xc3"}, false},              // truncated sequence
      {{"velmo-kdx", "\xc0\xaf"}, false},                // overlong "/"
      {{"velmo-kdx", "\xed\xa0\x80"}, false},            // a surrogate
      {{"velmo-kdx", "\xf4\x90\x80\x80"}, false},        // past U+10FFFF
      {{"velmo-kdx", "--velmo-signout", "\x80"}, false},  // checked before any mode
  };
  for (const auto& c : cases) {
    auto checked = shell::check_args_utf8(c.args);
    EXPECT_EQ(checked.has_value(), c.ok) << c.args.back();
    if (!c.ok && !checked) {
      EXPECT_NE(checked.error().find("not valid UTF-8"), std::string::npos);
    }
  }
}

TEST(ChooseStartUrl, KeepsOnlyHttpsOnThePanelHostAsTyped) {
  struct Case {
    std::vector<std::string> args;
    std::string_view start_url;
  };
  const std::string panel(kPanel);
  const Case cases[] = {
      {{"velmo-kdx"}, kPanel},
      {{}, kPanel},
      {{"velmo-kdx", "https://app.velmo.test/app/kdx?room=7#x"}, "https://app.velmo.test/app/kdx?room=7#x"},
      {{"velmo-kdx", "https://app.velmo.test:8443/"}, "https://app.velmo.test:8443/"},
      {{"velmo-kdx", "https://u:p@app.velmo.test/"}, "https://u:p@app.velmo.test/"},
      {{"velmo-kdx", "HTTPS://APP.Velmo.TEST/A"}, "HTTPS://APP.Velmo.TEST/A"},
      {{"velmo-kdx", "  https://app.velmo.test/x \t"}, "  https://app.velmo.test/x \t"},
      {{"velmo-kdx", "https:\\\\app.velmo.test\\x"}, "https:\\\\app.velmo.test\\x"},
      {{"velmo-kdx", "https://app.velmo.test./"}, kPanel},  // another host as serialised
      {{"velmo-kdx", "http://app.velmo.test/"}, kPanel},
      {{"velmo-kdx", "wss://app.velmo.test/"}, kPanel},
      {{"velmo-kdx", "https://other.test/"}, kPanel},
      {{"velmo-kdx", "https://x.app.velmo.test/"}, kPanel},
      {{"velmo-kdx", "https://app.velmo.test.other.test/"}, kPanel},
      {{"velmo-kdx", "https://other.test/@app.velmo.test"}, kPanel},
      {{"velmo-kdx", "https://app.velmo.test@other.test/"}, kPanel},
      {{"velmo-kdx", "/app/kdx"}, kPanel},
      {{"velmo-kdx", "app.velmo.test"}, kPanel},
      {{"velmo-kdx", "https://app.velmo.test:99999/"}, kPanel},
      {{"velmo-kdx", ""}, kPanel},
      {{"velmo-kdx", "--velmo-signout=1"}, kPanel},
      // Only position 1 is tried, even when it is refused.
      {{"velmo-kdx", "https://other.test/", "https://app.velmo.test/"}, kPanel},
      {{"velmo-kdx", "https://app.velmo.test/one", "https://other.test/"}, "https://app.velmo.test/one"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::choose_start_url(c.args, kPanel), c.start_url) << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

TEST(ChooseStartUrl, ComparesAgainstThePanelHostInItsAsciiForm) {
  // An internationalised panel host matches an argument that spells it in Unicode or Punycode.
  const std::string_view panel = "https://b\xc3\xbc\x63her.test/app";
  const std::vector<std::string> unicode = {"velmo-kdx", "https://B\xc3\x9c\x43HER.test/x"};
  const std::vector<std::string> punycode = {"velmo-kdx", "https://xn--bcher-kva.test/x"};
  EXPECT_EQ(shell::choose_start_url(unicode, panel), unicode[1]);
  EXPECT_EQ(shell::choose_start_url(punycode, panel), punycode[1]);
  // A panel address that does not parse lets nothing through.
  const std::vector<std::string> any = {"velmo-kdx", "https://h.test/"};
  EXPECT_EQ(shell::choose_start_url(any, "not an address"), "not an address");
}

}  // namespace
