// The window commands: op names, size clamps, labels, open-address checks, the op sequences and
// their error policy, and what a window opened by the page is built from.
#include "shell/windows/window_commands.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "shell/windows/window_rules.h"

namespace fw {
// Declared in `fw` because gtest's templates find operators through the namespace of the argument
// type. Exact comparison of doubles is fine here: the expected sizes are either a bound, a default
// or the input itself.
bool operator==(const LogicalSize& a, const LogicalSize& b) {
  return a.width == b.width && a.height == b.height;
}
// Lets gtest print a failed comparison as a readable size and not as raw bytes.
std::ostream& operator<<(std::ostream& out, const LogicalSize& s) {
  return out << s.width << " x " << s.height;
}
}  // namespace fw

namespace shell {
namespace {

using fw::LogicalSize;

// Matching is by exact bytes and full length. A change of case, a space on either side or one
// missing letter gives no op, and the five-character view with a NUL at its end is not taken for
// "size".
TEST(WindowOp, RecognisesOnlyTheExactNames) {
  struct Case {
    std::string_view op;
    std::optional<WindowOp> expected;
  };
  const Case cases[] = {
      {"size", WindowOp::Size},
      {"close", WindowOp::Close},
      {"front", WindowOp::Front},
      {"framed", WindowOp::Framed},
      {"frameless", WindowOp::Frameless},
      {"maximize", WindowOp::Maximize},
      {"fullscreen", WindowOp::Fullscreen},
      {"Size", std::nullopt},
      {"FullScreen", std::nullopt},
      {"MAXIMIZE", std::nullopt},
      {"size ", std::nullopt},
      {" size", std::nullopt},
      {"frame", std::nullopt},
      {"maximise", std::nullopt},
      {"restore", std::nullopt},        // seven letters, no such op
      {"minimize", std::nullopt},
      {"fullscreens", std::nullopt},    // longer than the longest op
      {"fullscree", std::nullopt},
      {"", std::nullopt},
      {std::string_view("size\0", 5), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_window_op(c.op), c.expected) << '"' << c.op << '"';
  }
}

// Width and height are handled separately: a missing one takes its default, 1280 or 800, and a
// given one is clamped. Fractions survive, as 1000.5 shows. The two sets of bounds differ at the
// lower end, so 200 × 500 becomes 320 × 500 for a resize but 480 × 500 for a new window.
TEST(WindowSize, ClampsOrDefaultsEachDimension) {
  struct Case {
    const char* name;
    std::optional<double> width, height;
    const SizeBounds& bounds;
    LogicalSize expected;
  };
  // Infinities are clamped like other large values: plus infinity gives the maximum width of 7680,
  // and minus infinity the minimum height of 240.
  constexpr double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"resize without sizes", {}, {}, RESIZE_BOUNDS, {1280, 800}},
      {"resize too small", 100, 100, RESIZE_BOUNDS, {320, 240}},
      {"resize too large", 10000, 10000, RESIZE_BOUNDS, {7680, 4320}},
      {"resize negative width", -5, 600, RESIZE_BOUNDS, {320, 600}},
      {"resize only width", 1000.5, {}, RESIZE_BOUNDS, {1000.5, 800}},
      {"resize only height", {}, 241, RESIZE_BOUNDS, {1280, 241}},
      {"resize at the bounds", 320, 4320, RESIZE_BOUNDS, {320, 4320}},
      {"resize infinite", inf, -inf, RESIZE_BOUNDS, {7680, 240}},
      {"resize 200 wide", 200, 500, RESIZE_BOUNDS, {320, 500}},
      {"new window without sizes", {}, {}, NEW_WINDOW_BOUNDS, {1280, 800}},
      {"new window 200 wide", 200, 500, NEW_WINDOW_BOUNDS, {480, 500}},
      {"new window too small", 100, 100, NEW_WINDOW_BOUNDS, {480, 360}},
      {"new window too large", 10000, 10000, NEW_WINDOW_BOUNDS, {7680, 4320}},
      {"new window zero", 0, 0, NEW_WINDOW_BOUNDS, {480, 360}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_window_size(c.width, c.height, c.bounds), c.expected) << c.name;
  }
}

TEST(WindowSize, NotANumberNeverReachesTheWindow) {
  // NaN compares false with every number, so a plain clamp by comparison can let it through. It
  // has to come out as the minimum, and not as the default used for a missing size.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const LogicalSize size = clamp_window_size(nan, nan, RESIZE_BOUNDS);
  // The extra parentheses keep the macro from splitting the braced value at its comma.
  EXPECT_EQ(size, (LogicalSize{320, 240}));
}

// Characters are filtered first and counted afterwards, and a label with nothing left falls back
// to the same name as one that was not given. Letters and digits outside ASCII are dropped, even
// those that Unicode counts as word characters.
TEST(WindowLabel, KeepsAsciiWordCharactersUpTo48) {
  const std::string sixty(60, 'a');
  const std::string forty_eight(48, 'a');
  // 52 characters, of which 50 are kept, so the result is 24 b and 24 c. Cutting at 48 before
  // filtering would leave only 46, because the mark and the space would use up two places.
  const std::string fifty_with_junk = "!" + std::string(24, 'b') + " " + std::string(26, 'c');
  struct Case {
    const char* name;
    // The views point into the strings above, which are declared before the table so that they
    // outlive it.
    std::optional<std::string_view> label;
    std::string expected;
  };
  const Case cases[] = {
      {"not given", std::nullopt, "velmo-game"},
      {"space and mark dropped", "game 1!", "game1"},
      {"kept characters unchanged", "velmo-battle-Ab_9", "velmo-battle-Ab_9"},
      {"main", "main", "main"},
      {"private prefix", "private-x", "private-x"},
      {"sixty kept characters", sixty, forty_eight},
      {"exactly 48", forty_eight, forty_eight},
      {"limit counts kept characters only", fifty_with_junk,
       std::string(24, 'b') + std::string(24, 'c')},
      {"empty text", "", "velmo-game"},
      {"only dropped characters", " .!/:?#", "velmo-game"},
      {"Persian letters", "\u0628\u0627\u0632\u06cc", "velmo-game"},
      {"Persian letters and digits mixed", "\u0628a\u06f1\u06f2" "1", "a1"},
      {"non-ASCII digits and letters dropped", "\u00e9t\u00e9\u0661", "t"},
      {"NUL dropped", std::string_view("a\0b", 3), "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_label(c.label), c.expected) << c.name;
  }
}

// The query string matters in the script test, where the whole address has to appear unchanged.
// For the open checks only its host counts.
constexpr std::string_view kPanel = "https://app.velmo.test/app/kdx?standalone=1&sv=1.0.0.2";

// Scheme and host decide; port, user info, path, query and fragment do not. The host must be equal
// apart from case, so a subdomain, the parent domain and a trailing dot are all foreign. Text
// before an @ sign is user info, which is why the panel's name in that place does not help. A bare
// path is a bad address, because it is not resolved against the panel.
TEST(OpenAddress, AcceptsOnlyHttpsOnThePanelHost) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> refusal;  // none: accepted
  };
  const Case cases[] = {
      {"https://app.velmo.test/app/game", std::nullopt},
      {"https://app.velmo.test:8443/x", std::nullopt},
      {"https://user:pw@app.velmo.test/x?q#f", std::nullopt},
      {"https://APP.Velmo.TEST/x", std::nullopt},
      {"https://app.velmo.test.", OPEN_FOREIGN_HOST},
      {"http://app.velmo.test/app/game", OPEN_FOREIGN_HOST},
      {"wss://app.velmo.test/", OPEN_FOREIGN_HOST},
      {"https://other.test/", OPEN_FOREIGN_HOST},
      {"https://x.app.velmo.test/", OPEN_FOREIGN_HOST},
      {"https://velmo.test/", OPEN_FOREIGN_HOST},
      {"https://app.velmo.test@other.test/", OPEN_FOREIGN_HOST},
      {"https://127.0.0.1/", OPEN_FOREIGN_HOST},
      {"not an address", OPEN_BAD_ADDRESS},
      {"/app/game", OPEN_BAD_ADDRESS},
      {"", OPEN_BAD_ADDRESS},
      {"https://", OPEN_BAD_ADDRESS},
  };
  for (const auto& c : cases) {
    const auto result = check_open_address(kPanel, c.url);
    if (c.refusal) {
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(result.error(), *c.refusal) << c.url;
    } else {
      EXPECT_TRUE(result) << c.url << ": " << (result ? "" : result.error());
    }
  }
}

// The answer holds parsed addresses, not the caller's text: the host is lowercased, the default
// port 443 is dropped and "/a/../game" becomes "/game". Whoever opens the window should use
// `target`, the form that was checked.
TEST(OpenAddress, GivesTheNormalisedAddresses) {
  const auto result = check_open_address(kPanel, "https://APP.velmo.test:443/a/../game?x=1");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->target.serialize(), "https://app.velmo.test/game?x=1");
  EXPECT_EQ(result->panel.serialize(), kPanel);
}

TEST(OpenAddress, APanelAddressThatDoesNotParseRefusesFirst) {
  // Both texts are bad on purpose, so the error shows which one is looked at first.
  const auto result = check_open_address("no panel", "also not an address");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), OPEN_NO_PANEL_ADDRESS);
}

// Records the operations in order and fails the ones it is told to, with their own name as text.
struct RecordingWindow {
  std::vector<std::string> failing;
  // Mutable because the window methods are const, yet each of them has to leave its mark here.
  mutable std::vector<std::string> calls;

  // The call is noted before the failure is decided, so a failing step still appears in `calls`.
  // Entries in `failing` must match the whole name, for example "size 320x600".
  std::expected<void, std::string> record(std::string name) const {
    calls.push_back(name);
    for (const auto& f : failing) {
      if (name == f) return std::unexpected(name + " failed");
    }
    return {};
  }
  auto set_fullscreen(bool on) const { return record(on ? "fullscreen on" : "fullscreen off"); }
  auto unmaximize() const { return record("unmaximize"); }
  auto maximize() const { return record("maximize"); }
  auto set_size(LogicalSize s) const {
    return record("size " + std::to_string(int(s.width)) + "x" + std::to_string(int(s.height)));
  }
  auto center() const { return record("center"); }
  auto show() const { return record("show"); }
  auto set_focus() const { return record("focus"); }
  auto set_decorations(bool on) const { return record(on ? "frame on" : "frame off"); }
  auto close() const { return record("close"); }
};

// Size leaves full screen and the maximised state before it resizes, and centres last. Only the
// resize itself can fail the command, and a failed one stops before centring. Front likewise goes
// on to focus when showing fails, and answers only for the focus. The remaining ops are a single
// step whose error is passed on.
TEST(WindowOpRun, IssuesTheStepsInOrderAndAnswersOnlyWithTheMarkedErrors) {
  using Calls = std::vector<std::string>;
  const Calls size_steps{"fullscreen off", "unmaximize", "size 320x600", "center"};
  struct Case {
    const char* name;
    WindowOp op;
    std::vector<std::string> failing;
    Calls expected_calls;
    std::optional<std::string> expected_error;
  };
  const Case cases[] = {
      {"size", WindowOp::Size, {}, size_steps, {}},
      {"size ignores leaving full screen, un-maximising and centring",
       WindowOp::Size, {"fullscreen off", "unmaximize", "center"}, size_steps, {}},
      {"size answers a failed resize and does not centre", WindowOp::Size, {"size 320x600"},
       {"fullscreen off", "unmaximize", "size 320x600"}, "size 320x600 failed"},
      {"close", WindowOp::Close, {}, {"close"}, {}},
      {"close fails", WindowOp::Close, {"close"}, {"close"}, "close failed"},
      {"front shows, then focuses", WindowOp::Front, {}, {"show", "focus"}, {}},
      {"front ignores a failed show", WindowOp::Front, {"show"}, {"show", "focus"}, {}},
      {"front answers a failed focus", WindowOp::Front, {"focus"}, {"show", "focus"},
       "focus failed"},
      {"framed", WindowOp::Framed, {"frame on"}, {"frame on"}, "frame on failed"},
      {"frameless", WindowOp::Frameless, {"frame off"}, {"frame off"}, "frame off failed"},
      {"maximize", WindowOp::Maximize, {"maximize"}, {"maximize"}, "maximize failed"},
      {"fullscreen", WindowOp::Fullscreen, {"fullscreen on"}, {"fullscreen on"},
       "fullscreen on failed"},
  };
  for (const auto& c : cases) {
    RecordingWindow window{c.failing, {}};
    // The same size goes in with each op, but the expected calls show that only `Size` makes use
    // of it.
    const auto result = run_window_op(window, c.op, LogicalSize{320, 600});
    EXPECT_EQ(window.calls, c.expected_calls) << c.name;
    if (c.expected_error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.expected_error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name;
    }
  }
}

// The comment and the line break inside make sure that the bridge is carried over byte for byte.
constexpr std::string_view kBridge = "/* bridge */\nwindow.__VELMO_DESKTOP__=true;";

// For addresses that must parse. The check only records a failure and does not return, so the text
// passed in has to be valid.
fw::Url parsed(std::string_view text) {
  auto url = fw::parse_url(text);
  EXPECT_TRUE(url) << text;
  return *url;
}

// The address comes first, so it is already set when the bridge code runs. It is written as a
// double-quoted string, with its "?" and "&" left as they are.
TEST(OpenedWindowScript, SetsThePanelAddressThenTheBridgeAndNoBootLanguage) {
  const std::string script = opened_window_script(parsed(kPanel), kBridge);
  EXPECT_EQ(script, "window.__QV_PANEL_URL=\"https://app.velmo.test/app/kdx?standalone=1&sv=1.0.0.2\";\n"
                    "/* bridge */\nwindow.__VELMO_DESKTOP__=true;");
  EXPECT_EQ(script.find("__QV_BOOT_LANG"), std::string::npos);
}

// A title that was not given becomes the default one, while a given title is used as it is. Sizes
// follow the new-window bounds: 200 × 100 rises to 480 × 360, and 9000 × 9000 drops to 7680 ×
// 4320.
TEST(OpenedWindowSpec, TitleSizeAndScriptOfANewWindow) {
  struct Case {
    const char* name;
    std::optional<double> width, height;
    std::optional<std::string> title;
    std::string expected_title;
    LogicalSize expected_size;
  };
  const Case cases[] = {
      {"defaults", {}, {}, {}, "\u0648\u0644\u0645\u0648", {1280, 800}},
      {"empty title kept", {}, {}, "", "", {1280, 800}},
      {"page's title", 900, 700, "Game", "Game", {900, 700}},
      {"200 wide is raised to the new-window minimum", 200, 100, {}, "\u0648\u0644\u0645\u0648",
       {480, 360}},
      {"too large", 9000, 9000, {}, "\u0648\u0644\u0645\u0648", {7680, 4320}},
  };
  const fw::Url panel = parsed(kPanel);
  for (const auto& c : cases) {
    // The target has another port and path than the panel, so a spec that mixed up the two
    // addresses would fail the comparison below.
    const fw::Url target = parsed("https://app.velmo.test:8443/app/game?x=1");
    const fw::WindowSpec spec =
        opened_window_spec({"game1", target, c.width, c.height, c.title}, panel, kBridge);
    EXPECT_EQ(spec.label, "game1") << c.name;
    // Has to stop the test, because `std::get` on the next line throws if the address holds
    // another alternative.
    ASSERT_TRUE(std::holds_alternative<fw::Url>(spec.address)) << c.name;
    EXPECT_EQ(std::get<fw::Url>(spec.address), target) << c.name;
    EXPECT_EQ(spec.title, c.expected_title) << c.name;
    EXPECT_EQ(spec.inner_size, c.expected_size) << c.name;
    // A new window is an ordinary one: shown, framed, resizable, not maximised, no minimum.
    EXPECT_TRUE(spec.visible && spec.focused && spec.decorations && spec.resizable) << c.name;
    EXPECT_FALSE(spec.maximized || spec.fullscreen || spec.min_inner_size) << c.name;
    // Comparing the whole list also rules out a second script, and the script must be built from
    // the panel's address and not from the target's.
    EXPECT_EQ(spec.initialization_scripts,
              std::vector<std::string>{opened_window_script(panel, kBridge)})
        << c.name;
  }
}

}  // namespace
}  // namespace shell
