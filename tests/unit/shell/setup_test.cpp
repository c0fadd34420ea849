// The main window's description and the host test of its permission policy.
#include <gtest/gtest.h>

#include "shell/startup/media_policy.h"
#include "shell/windows/page_script.h"
#include "shell/startup/setup.h"
#include "velmo/bridge_script.h"

namespace {

// Checks the description from which the main window is created, and the host comparison behind its
// permission policy. The startup data below is shared by the window tests, which vary the address
// to load and the language. The address to load and the address told to the page are separate: the
// first becomes spec->address, the second is written into the initialization script from
// start_url.
const shell::ShellStartup STARTUP{"Scientific Computing", "https://app.velmo.test/app/kdx?standalone=1&sv=1.0.0.2"};

TEST(MainWindowSpec, MaximisedVisibleMainWithSizesAndOneScript) {
  auto spec = shell::main_window_spec(STARTUP, STARTUP.start_url, "fa");
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(spec->label, "main");
  EXPECT_EQ(spec->title, "Scientific Computing");
  // Fatal, because std::get on the next line throws if the variant holds the other kind of
  // address.
  ASSERT_TRUE(std::holds_alternative<fw::Url>(spec->address));
  EXPECT_EQ(std::get<fw::Url>(spec->address).serialize(), STARTUP.start_url);
  EXPECT_EQ(spec->inner_size.width, 1280);
  EXPECT_EQ(spec->inner_size.height, 800);
  ASSERT_TRUE(spec->min_inner_size.has_value());
  EXPECT_EQ(spec->min_inner_size->width, 480);
  EXPECT_EQ(spec->min_inner_size->height, 360);
  EXPECT_FALSE(spec->max_inner_size.has_value());
  EXPECT_TRUE(spec->maximized);
  EXPECT_TRUE(spec->visible);
  EXPECT_TRUE(spec->decorations);
  EXPECT_TRUE(spec->resizable);
  EXPECT_FALSE(spec->fullscreen);
  EXPECT_FALSE(spec->drag_drop_handler);
  ASSERT_EQ(spec->initialization_scripts.size(), 1u);
  // The expected text is built by the same function that the page script tests check, so this line
  // proves only which values go into it.
  EXPECT_EQ(spec->initialization_scripts[0], shell::main_window_script(STARTUP.start_url, "fa", velmo::BRIDGE_SCRIPT));
}

TEST(MainWindowSpec, HandOffAddressLoadsFirstButThePageSeesTheStartAddress) {
  auto spec = shell::main_window_spec(STARTUP, "https://app.velmo.test/api/sso/session?ticket=t", "");
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(std::get<fw::Url>(spec->address).serialize(), "https://app.velmo.test/api/sso/session?ticket=t");
  // The compared prefix runs through the newline, so the complete first line must name the start
  // address and no part of the hand-off address.
  EXPECT_TRUE(spec->initialization_scripts[0].starts_with(
      "window.__QV_PANEL_URL=\"https://app.velmo.test/app/kdx?standalone=1&sv=1.0.0.2\";\n"));
}

TEST(MainWindowSpec, AddressKindByTheFirstFourBytes) {
  struct Case {
    const char* address;
    bool external;
  };
  const Case cases[] = {
      {"https://app.velmo.test/", true}, {"http://app.velmo.test/", true}, {"httpx:foo", true},
      {"HTTPS://app.velmo.test/", false}, {" https://app.velmo.test/", false}, {"htt", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::is_external_window_address(c.address), c.external) << c.address;
    auto spec = shell::main_window_spec(STARTUP, c.address, "");
    if (!c.external) {
      ASSERT_TRUE(spec.has_value()) << c.address;  // never parsed
      ASSERT_TRUE(std::holds_alternative<fw::LocalPage>(spec->address)) << c.address;
      EXPECT_EQ(std::get<fw::LocalPage>(spec->address).path, "index.html");
    }
  }
}

TEST(MainWindowSpec, HttpLikeAddressThatDoesNotParseIsInvalidStartAddress) {
  auto spec = shell::main_window_spec(STARTUP, "https://", "");
  ASSERT_FALSE(spec.has_value());
  EXPECT_TRUE(spec.error().starts_with("invalid start address: ")) << spec.error();
}

TEST(PermissionHost, PresentAndEqualByteForByte) {
  using H = std::optional<std::string>;
  struct Case {
    H current, host;
    bool granted;
  };
  // Two absent hosts are not a match, though two empty ones are. No normalising happens here, so a
  // trailing dot makes a different host.
  const Case cases[] = {
      {"app.velmo.test", "app.velmo.test", true},   {"meet.velmo.test", "app.velmo.test", false},
      {"app.velmo.test.", "app.velmo.test", false}, {std::nullopt, "app.velmo.test", false},
      {"app.velmo.test", std::nullopt, false},      {std::nullopt, std::nullopt, false},
      {"", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::is_permission_host(c.current, c.host), c.granted) << c.current.value_or("-") << " " << c.host.value_or("-");
}

}  // namespace
