// Builds the application context in one pass over constants.
#include "context/app_context.h"

#include <charconv>
#include <stdexcept>

namespace ctx {
namespace {

constexpr std::uint8_t WINDOW_ICON_RGBA[] = {
#include "window_icon_rgba.inc"
};
static_assert(sizeof(WINDOW_ICON_RGBA) == 32 * 32 * 4, "the window icon is 32 x 32 RGBA");

constexpr std::string_view PRODUCT_NAME = "Velmo-kdx";
constexpr std::string_view VERSION = "1.0.0";
constexpr std::string_view IDENTIFIER = "io.velmo.desktop.kdx";
constexpr std::string_view FRONTEND_DIST = "../dist-stub";
constexpr std::string_view AUTHORS = "Velmo";
constexpr std::string_view DESCRIPTION = "Velmo desktop standalone \u2014 kdx";
constexpr std::string_view SHORT_NAME = "velmo_kdx";
constexpr std::string_view PACKAGING_ICONS[] = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"};

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated non-empty identifiers; numeric ones in the pre-release part without leading zeros.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return std::nullopt;
    for (char c : id) {
      if (!is_identifier_char(c)) return std::nullopt;
    }
    if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;  // too large
  return v;
}

}  // namespace

const fw::WindowIcon DEFAULT_WINDOW_ICON{32, 32, WINDOW_ICON_RGBA};

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  std::optional<std::string_view> build;
  std::optional<std::string_view> pre;
  if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
  }
  if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = i < 2 ? core.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    auto n = parse_number(core.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    core = i < 2 ? core.substr(dot + 1) : std::string_view();
  }
  if (pre) {
    auto ids = parse_identifiers(*pre, true);
    if (!ids) return std::nullopt;
    v.pre_release = std::move(*ids);
  }
  if (build) {
    auto ids = parse_identifiers(*build, false);
    if (!ids) return std::nullopt;
    v.build = std::move(*ids);
  }
  return v;
}

ShellContext app_context(const EmbeddedAssetTable& assets) {
  ShellContext c;
  c.config.product_name = std::string(PRODUCT_NAME);
  c.config.version = std::string(VERSION);
  c.config.identifier = std::string(IDENTIFIER);
  c.config.frontend_dist = std::string(FRONTEND_DIST);
  c.config.packaging_icons.assign(std::begin(PACKAGING_ICONS), std::end(PACKAGING_ICONS));

  c.assets = std::make_shared<const EmbeddedAssetBox>(assets);

  auto version = parse_semver(VERSION);
  if (!version) throw std::runtime_error("the built-in version does not parse: " + std::string(VERSION));
  c.package = ShellPackage{std::string(PRODUCT_NAME), std::move(*version), AUTHORS, DESCRIPTION, SHORT_NAME};

  c.manifests = permission_manifests();
  auto table = resolve_capability(shell_capability(), c.manifests);
  if (!table) throw std::runtime_error("the command access table does not build: " + table.error());
  c.access = std::make_shared<const CommandAccess>(std::move(*table), /*app_permissions_defined=*/true);

  c.default_window_icon = DEFAULT_WINDOW_ICON;

  c.framework.config = fw::AppConfig{
      .product_name = c.config.product_name,
      .version = c.config.version,
      .identifier = c.config.identifier,
      .global_page_api = c.config.global_page_api,
      .gtk_application_id = c.config.gtk_application_id,
      .content_security_policy = c.config.content_security_policy,
      .freeze_prototype = c.config.freeze_prototype,
      .asset_protocol = c.config.asset_protocol,
  };
  c.framework.default_window_icon = c.default_window_icon;
  c.framework.assets = c.assets;
  c.framework.access = c.access;
  return c;
}

}  // namespace ctx
