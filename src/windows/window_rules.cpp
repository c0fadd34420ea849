// The decisions of the window commands, apart from any window.
#include "shell/windows/window_rules.h"

#include <array>
#include <utility>

#include "shell/gate/panel_address.h"

namespace shell {

std::optional<WindowOp> parse_window_op(std::string_view op) {
  static constexpr std::array<std::pair<std::string_view, WindowOp>, 7> ops{{
      {"size", WindowOp::Size},
      {"close", WindowOp::Close},
      {"front", WindowOp::Front},
      {"framed", WindowOp::Framed},
      {"frameless", WindowOp::Frameless},
      {"maximize", WindowOp::Maximize},
      {"fullscreen", WindowOp::Fullscreen},
  }};
  for (const auto& [name, value] : ops) {
    if (op == name) return value;
  }
  return std::nullopt;
}

namespace {

// Written so that a value that compares with nothing (NaN) ends at the lower bound and never
// reaches the window system as a size.
double clamp_dimension(double value, double low, double high) {
  if (!(value >= low)) value = low;
  if (value > high) value = high;
  return value;
}

bool is_kept_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

fw::LogicalSize clamp_window_size(std::optional<double> width, std::optional<double> height,
                                  const SizeBounds& bounds) {
  return {clamp_dimension(width.value_or(bounds.default_width), bounds.min_width, bounds.max_width),
          clamp_dimension(height.value_or(bounds.default_height), bounds.min_height,
                          bounds.max_height)};
}

std::string window_label(std::optional<std::string_view> label) {
  std::string kept;
  // Bytes of a multi-byte UTF-8 character are never kept, so walking bytes drops whole
  // non-ASCII characters.
  for (char c : label.value_or(DEFAULT_WINDOW_LABEL)) {
    if (!is_kept_label_char(c)) continue;
    kept.push_back(c);
    if (kept.size() == MAX_WINDOW_LABEL) break;
  }
  if (kept.empty()) return std::string(DEFAULT_WINDOW_LABEL);
  return kept;
}

std::expected<OpenAddress, std::string_view> check_open_address(const std::optional<fw::Url>& panel,
                                                                std::string_view url) {
  if (!panel) return std::unexpected(OPEN_NO_PANEL_ADDRESS);
  auto target = fw::parse_url(url);
  if (!target) return std::unexpected(OPEN_BAD_ADDRESS);
  if (!is_https_on_panel_host(*target, *panel)) return std::unexpected(OPEN_FOREIGN_HOST);
  return OpenAddress{*panel, std::move(*target)};
}

std::expected<OpenAddress, std::string_view> check_open_address(std::string_view panel_url,
                                                                std::string_view url) {
  return check_open_address(parse_panel_address(panel_url), url);
}

}  // namespace shell
