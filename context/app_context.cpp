// Builds the application context in one pass over constants.
#include "context/app_context.h"


namespace ctx {
namespace {

constexpr std::uint8_t WINDOW_ICON_RGBA[] = {
#include "window_icon_rgba.inc"
};
// A replaced icon must keep exactly 4096 bytes, or the build stops here; the dimensions given to
// DEFAULT_WINDOW_ICON rely on it.
static_assert(sizeof(WINDOW_ICON_RGBA) == 32 * 32 * 4, "the window icon is 32 x 32 RGBA");

constexpr std::string_view PRODUCT_NAME = "Velmo-kdx";
constexpr std::string_view VERSION = "1.0.0";
constexpr std::string_view IDENTIFIER = "io.velmo.desktop.kdx";
constexpr std::string_view FRONTEND_DIST = "../dist-stub";
constexpr std::string_view AUTHORS = "Velmo";
constexpr std::string_view DESCRIPTION = "Velmo desktop standalone \u2014 kdx";
constexpr std::string_view SHORT_NAME = "velmo_kdx";
// The bridge script reaches the framework's page API by this name.
constexpr std::string_view PAGE_API_GLOBAL = "__VELMO_IPC__";
constexpr std::string_view PACKAGING_ICONS[] = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"};

}  // namespace

const fw::WindowIcon DEFAULT_WINDOW_ICON{32, 32, WINDOW_ICON_RGBA};

// Fills the shell's own fields first and the framework's part last, because that part is taken
// from them. An error comes back as text, with no partly built context.
std::expected<ShellContext, std::string> app_context(const EmbeddedAssetTable& assets) {
  ShellContext c;
  c.config.product_name = std::string(PRODUCT_NAME);
  c.config.version = std::string(VERSION);
  c.config.identifier = std::string(IDENTIFIER);
  c.config.page_api_global = std::string(PAGE_API_GLOBAL);
  c.config.frontend_dist = std::string(FRONTEND_DIST);
  c.config.packaging_icons.assign(std::begin(PACKAGING_ICONS), std::end(PACKAGING_ICONS));

  c.assets = std::make_shared<const EmbeddedAssetBox>(assets);

  // The version is kept as text in the config and parsed for the package, so VERSION must be a
  // valid semantic version.
  auto version = parse_semver(VERSION);
  if (!version) return std::unexpected("the built-in version does not parse: " + std::string(VERSION));
  c.package = ShellPackage{std::string(PRODUCT_NAME), std::move(*version), AUTHORS, DESCRIPTION, SHORT_NAME};

  c.manifests = permission_manifests();
  // An unknown permission, a granted denial or a pattern that does not compile surfaces here and
  // fails the whole context.
  auto table = resolve_capability(shell_capability(), c.manifests);
  if (!table) return std::unexpected("the command access table does not build: " + table.error());
  // With true, even a local page needs a grant for the shell's own commands.
  c.access = std::make_shared<const CommandAccess>(std::move(*table), /*app_permissions_defined=*/true);

  c.default_window_icon = DEFAULT_WINDOW_ICON;

  // Must follow the assignments to c.config above; fields not set there pass on their defaults.
  c.framework.config = fw::AppConfig{
      .identifier = c.config.identifier,
      .global_page_api = c.config.global_page_api,
      .page_api_global = c.config.page_api_global,
      .content_security_policy = c.config.content_security_policy,
      .freeze_prototype = c.config.freeze_prototype,
  };
  c.framework.package = c.package;
  c.framework.default_window_icon = c.default_window_icon;
  c.framework.assets = c.assets;
  // The shell and the framework consult the same access object, not two tables.
  c.framework.access = c.access;
  return c;
}

}  // namespace ctx
