// The own-page rule and the address check of the second instance.
#include <gtest/gtest.h>

#include "shell/gate/own_page.h"
#include "shell/windows/second_instance.h"

namespace {

// Checks two address decisions made against the same panel address. The first says whether a
// window's document is the panel's own page, from the window label, the scheme and the host. The
// second takes the address given by a second instance and returns it in normalised form, or the
// reason for refusing it. The url() helper supplies parsed addresses to the first, while the
// second is given plain text and parses it itself.
constexpr std::string_view PANEL = "https://app.velmo.test/app/kdx?standalone=1&sv=1.0.0.2";

// Drops the parser's error and keeps nullopt, the form in which the rule takes a panel address
// that did not parse.
std::optional<fw::Url> url(std::string_view text) {
  auto u = fw::parse_url(text);
  return u ? std::optional<fw::Url>(*u) : std::nullopt;
}

TEST(PanelPageRule, OnlyTheMainWindowOnHttpsOfThePanelHost) {
  struct Case {
    const char* label;
    const char* address;  // nullptr: no committed document
    bool own;
  };
  const Case cases[] = {
      {"main", "https://app.velmo.test/app/kdx?standalone=1&sv=1.0.0.2", true},
      {"main", "https://app.velmo.test:8443/other/path?q#f", true},  // port, path, query not compared
      {"main", "https://APP.velmo.test/", true},                     // hosts compare after parsing
      {"main", "http://app.velmo.test/app/kdx", false},
      {"main", "https://meet.velmo.test/app/kdx", false},
      {"main", "https://velmo.test/", false},
      {"main", "app://localhost/index.html", false},
      {"main", "file:///app/kdx", false},
      {"main", "about:blank", false},
      {"main", nullptr, false},
      {"Main", "https://app.velmo.test/", false},
      {"main ", "https://app.velmo.test/", false},
      {"private-x", "https://app.velmo.test/app/kdx", false},
      {"velmo-game", "https://app.velmo.test/app/kdx", false},
  };
  for (const auto& c : cases) {
    auto address = c.address ? url(c.address) : std::nullopt;
    if (c.address) {
      // A mistyped address would otherwise reach the rule as nullptr and pass as a false case for
      // the wrong reason.
      ASSERT_TRUE(address.has_value()) << c.address;
    }
    EXPECT_EQ(shell::panel_page_rule(c.label, address ? &*address : nullptr, url(PANEL)), c.own) << c.label << " " << (c.address ? c.address : "-");
  }
}

TEST(PanelPageRule, AnUnparsablePanelAddressOwnsNothing) {
  const auto address = url("https://app.velmo.test/");
  // The address is a valid https one under the right label, so the refusal can come only from the
  // absent panel.
  EXPECT_FALSE(shell::panel_page_rule("main", &*address, std::nullopt));
}

TEST(SecondInstanceAddress, NormalisedHttpsOnThePanelHostElseTheReason) {
  struct Case {
    const char* input;
    std::expected<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"https://app.velmo.test/app/kdx?x=1", "https://app.velmo.test/app/kdx?x=1"},
      {"HTTPS://App.Velmo.Test/a/../b", "https://app.velmo.test/b"},
      {"  https://app.velmo.test:444/p q", "https://app.velmo.test:444/p%20q"},
      {"https://app.velmo.test:443/", "https://app.velmo.test/"},
      {"not an address", std::unexpected("bad address")},
      {"", std::unexpected("bad address")},
      {"https://", std::unexpected("bad address")},
      {"http://app.velmo.test/app/kdx", std::unexpected("foreign host refused")},
      {"https://other.test/app/kdx", std::unexpected("foreign host refused")},
      {"https://x.app.velmo.test/", std::unexpected("foreign host refused")},
      {"wss://app.velmo.test/", std::unexpected("foreign host refused")},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::second_instance_address(c.input, PANEL), c.expected) << c.input;
  const std::expected<std::string, std::string> no_panel = std::unexpected("velmo_open_app_window: no panel address");
  // The input is acceptable, so the error reported is that of the panel address "::", which does
  // not parse.
  EXPECT_EQ(shell::second_instance_address("https://app.velmo.test/", "::"), no_panel);
}

}  // namespace
