// The built context: configuration, package, window icon and embedded assets.
#include "context/app_context.h"

#include <gtest/gtest.h>

namespace ctx {
namespace {

// Built once and kept until the program ends, so the tests can compare addresses inside it.
// value() throws if the context could not be built.
const ShellContext& context() {
  static const ShellContext c = app_context(embedded_assets()).value();
  return c;
}

TEST(AppContext, CarriesTheShellsIdentityAndSettings) {
  const ShellConfig& c = context().config;
  EXPECT_EQ(c.product_name, "Velmo-kdx");
  EXPECT_EQ(c.version, "1.0.0");
  EXPECT_EQ(c.identifier, "io.velmo.desktop.kdx");
  EXPECT_FALSE(c.main_binary_name.has_value());
  EXPECT_TRUE(c.windows.empty());
  EXPECT_TRUE(c.global_page_api);
  EXPECT_FALSE(c.content_security_policy.has_value());
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_EQ(c.frontend_dist, "../dist-stub");
  EXPECT_TRUE(c.packaging);
  EXPECT_EQ(c.packaging_icons,
            (std::vector<std::string>{"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"}));
  // No application icon is set here. The window icon is separate and reaches the framework through
  // default_window_icon, checked in the next test.
  EXPECT_FALSE(context().app_icon.has_value());
  EXPECT_EQ(context().isolation, IsolationMode::None);
}

TEST(AppContext, HandsTheFrameworkTheSameConfigurationIconAssetsAndCheck) {
  const fw::AppContext& f = context().framework;
  EXPECT_EQ(f.config.identifier, "io.velmo.desktop.kdx");
  EXPECT_TRUE(f.config.global_page_api);
  EXPECT_FALSE(f.config.content_security_policy.has_value());
  EXPECT_FALSE(f.config.freeze_prototype);
  // The identity queries answer from the package record.
  EXPECT_EQ(f.package.name, "Velmo-kdx");
  EXPECT_EQ(fw::semver_text(f.package.version), "1.0.0");
  // Compares addresses, not text: the framework's record has to refer to the same characters as
  // the shell's, and an equal copy would fail.
  EXPECT_EQ(f.package.description.data(), context().package.description.data());
  ASSERT_TRUE(f.default_window_icon.has_value());
  // Borrowed, not copied.
  EXPECT_EQ(f.default_window_icon->rgba.data(), DEFAULT_WINDOW_ICON.rgba.data());
  // Both sides must hold the very same asset and access objects, so that there is one table and
  // one check to ask.
  EXPECT_EQ(f.assets.get(), context().assets.get());
  EXPECT_EQ(f.access.get(), context().access.get());
  // Goes through the framework's pointer to show that it reaches the real check. The label
  // "velmo-game" fits none of the granted window patterns, so even a local page is refused.
  EXPECT_FALSE(f.access->allows("velmo_window_ctl", {fw::CallOrigin::Kind::Local, ""}, "velmo-game"));
}

TEST(AppContext, PackageRecord) {
  const ShellPackage& p = context().package;
  EXPECT_EQ(p.name, "Velmo-kdx");
  EXPECT_EQ(p.version, (SemVer{1, 0, 0, {}, {}}));
  EXPECT_EQ(p.authors, "Velmo");
  EXPECT_EQ(p.description, "Velmo desktop standalone \xE2\x80\x94 kdx");
  // Counts bytes, not characters: the dash takes three bytes in UTF-8, so 30 characters make 32
  // bytes.
  EXPECT_EQ(p.description.size(), 32u);
  EXPECT_EQ(p.short_name, "velmo_kdx");
}

TEST(SemVer, ParsesVersionsAndRefusesOtherText) {
  struct Case {
    const char* text;
    std::optional<SemVer> expected;
  };
  // The largest number accepted is 2^64 - 1, and one more is refused instead of wrapping to 0. A
  // leading zero is refused in the three numbers and in a numeric pre-release part, but kept in
  // build data, as in "007". Only the first dash separates, so "x-y" is a single part.
  const Case cases[] = {
      {"1.0.0", SemVer{1, 0, 0, {}, {}}},
      {"0.12.345", SemVer{0, 12, 345, {}, {}}},
      {"18446744073709551615.0.0", SemVer{18446744073709551615u, 0, 0, {}, {}}},
      {"1.2.3-rc.1+build.7", SemVer{1, 2, 3, {"rc", "1"}, {"build", "7"}}},
      {"1.2.3+007", SemVer{1, 2, 3, {}, {"007"}}},
      {"1.2.3-x-y", SemVer{1, 2, 3, {"x-y"}, {}}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.0", std::nullopt},
      {"1.0.0.2", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1.0.0-", std::nullopt},
      {"1.0.0-01", std::nullopt},
      {"1.0.0-a..b", std::nullopt},
      {"1.0.0+", std::nullopt},
      {"1.0.0-a_b", std::nullopt},
      {"v1.0.0", std::nullopt},
      {" 1.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_semver(c.text), c.expected) << "'" << c.text << "'";
    // Each accepted text also has to come back unchanged when written out. The check keeps the
    // empty rows from being dereferenced.
    if (c.expected) {
      EXPECT_EQ(fw::semver_text(*c.expected), c.text);
    }
  }
}

TEST(WindowIcon, IsARoundedSquareOf32By32StraightAlphaPixels) {
  const fw::WindowIcon& icon = DEFAULT_WINDOW_ICON;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 32 * 32 pixels of 4 bytes make 4096. The sizes are asserted first because px below takes a
  // subspan without a range check of its own.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Gives the four bytes of a pixel as red, green, blue and alpha, row by row from the top. Pixel
  // (1, 2) starts at (2 * 32 + 1) * 4 = 260.
  auto px = [&](int x, int y) { return icon.rgba.subspan(static_cast<std::size_t>((y * 32 + x) * 4), 4); };
  int clear = 0;
  int partial = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const auto p = px(x, y);
      // True in the four 8 by 8 blocks at the corners, columns and rows 0 to 7 and 24 to 31.
      // Transparency is allowed only there; the remaining pixels must be fully opaque.
      const bool corner = (x < 8 || x > 23) && (y < 8 || y > 23);
      if (p[3] == 0) {
        ++clear;
        EXPECT_TRUE(corner) << x << "," << y;
      } else if (p[3] < 255) {
        ++partial;
      }
      if (!corner) {
        EXPECT_EQ(p[3], 255) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(clear, 24);
  EXPECT_EQ(partial, 48);
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(px(x, y)[3], 0);
  // Straight alpha: a half-covered border pixel keeps the full colour of the shape under it,
  // where premultiplied pixels would come out dark.
  bool border_bright = false;
  for (int x = 0; x < 8; ++x) {
    const auto p = px(x, 2);
    // Premultiplied colours cannot exceed their alpha. With alpha below 200, no channel could then
    // be above 200, so one such pixel proves straight alpha.
    if (p[3] > 0 && p[3] < 200 && p[0] > 200 && p[1] > 200 && p[2] > 200) border_bright = true;
  }
  EXPECT_TRUE(border_bright);
  // The picture, at a few points: the background shading from lavender to periwinkle, a dark
  // indigo unit with its red lamp and light slot, and the badge's orange-red centre.
  struct Spot {
    const char* what;
    int x, y;
    // The rows use generic lambdas without captures, which convert to this pointer type.
    bool (*fits)(std::span<const std::uint8_t>);
  };
  const Spot spots[] = {
      {"light background", 3, 3, [](auto p) { return p[0] > 230 && p[1] > 230 && p[2] > 240; }},
      {"periwinkle background", 28, 29, [](auto p) { return p[2] > 230 && p[0] < 215 && p[2] > p[0]; }},
      {"indigo unit", 25, 8, [](auto p) { return p[0] < 80 && p[1] < 80 && p[2] > p[0]; }},
      {"red lamp", 7, 7, [](auto p) { return p[0] > 200 && p[1] < 100 && p[2] < 100; }},
      {"light slot", 14, 8, [](auto p) { return p[0] > 120 && p[2] > 180; }},
      {"badge centre", 23, 23, [](auto p) { return p[0] > 220 && p[1] > 50 && p[1] < 130 && p[2] < 90; }},
  };
  for (const Spot& s : spots) {
    const auto p = px(s.x, s.y);
    EXPECT_TRUE(s.fits(p)) << s.what << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
  }
  // The shading runs from the top left to the bottom right. Blue is left out of the sum because it
  // is high at both ends.
  EXPECT_GT(px(3, 3)[0] + px(3, 3)[1], px(28, 29)[0] + px(28, 29)[1]);
}

TEST(EmbeddedAssets, ServeThePlaceholderPageDecompressedAndNothingElse) {
  const fw::AssetSource& assets = *context().framework.assets;
  const auto page = assets.load("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string html(page->begin(), page->end());
  // The size after decompression, so changing the placeholder page means changing this number.
  EXPECT_EQ(html.size(), 472u);
  EXPECT_TRUE(html.starts_with("<!doctype html>\n<!--")) << html;
  EXPECT_NE(html.find("<html><body></body></html>"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // A path is looked up exactly as given: no default page for "/", no added slash, no folding of
  // case and no resolving of "..".
  for (const char* path : {"/", "", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "/../index.html"}) {
    EXPECT_FALSE(assets.load(path).has_value()) << path;
  }
  const EmbeddedAssetTable& table = context().assets->table();
  EXPECT_EQ(table.assets.size(), 1u);
  EXPECT_TRUE(table.global_script_hashes.empty());
  EXPECT_TRUE(table.page_script_hashes.empty());
  // The compressed bytes are referenced where they were embedded.
  EXPECT_EQ(table.assets.data(), embedded_assets().assets.data());
}

TEST(EmbeddedAssets, ACorruptOrCutStreamGivesNothing) {
  const std::span<const std::uint8_t> good = embedded_assets().find("/index.html")->brotli;
  // Shows that the untouched stream decompresses. Without this, the failures below would prove
  // nothing about the damage.
  ASSERT_TRUE(brotli_decompress(good).has_value());
  std::vector<std::uint8_t> cut(good.begin(), good.end() - 3);
  std::vector<std::uint8_t> trailing(good.begin(), good.end());
  // The stream itself is complete here. One byte left over after its end is enough to refuse the
  // whole input.
  trailing.push_back(0);
  std::vector<std::uint8_t> garbage(good.size(), 0xff);
  for (const auto& bytes : {cut, trailing, garbage}) EXPECT_FALSE(brotli_decompress(bytes).has_value());
}

}  // namespace
}  // namespace ctx
