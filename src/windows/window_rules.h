// The decisions of the window commands, apart from any window: op names, size clamps, labels
// and the address check of a window the page opens.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app/window.h"
#include "framework/url/url.h"

namespace shell {

enum class WindowOp { Size, Close, Front, Framed, Frameless, Maximize, Fullscreen };

// The op of `velmo_window_ctl`, compared byte for byte; none for any other text.
[[nodiscard]] std::optional<WindowOp> parse_window_op(std::string_view op);

struct SizeBounds {
  double default_width;
  double default_height;
  double min_width;
  double max_width;
  double min_height;
  double max_height;
};

// Resizing an existing window may go smaller than a new window may start.
inline constexpr SizeBounds RESIZE_BOUNDS{1280, 800, 320, 7680, 240, 4320};
inline constexpr SizeBounds NEW_WINDOW_BOUNDS{1280, 800, 480, 7680, 360, 4320};

// The page's sizes, or the defaults where not given, raised to the lower and then lowered to
// the upper bounds.
[[nodiscard]] fw::LogicalSize clamp_window_size(std::optional<double> width,
                                                std::optional<double> height,
                                                const SizeBounds& bounds);

inline constexpr std::string_view DEFAULT_WINDOW_LABEL = "velmo-game";
inline constexpr std::size_t MAX_WINDOW_LABEL = 48;

// The label of a window the page opens: the kept characters of `label` (ASCII letters, digits,
// "-" and "_"), at most 48 of them, or "velmo-game" when none is kept or none is given.
[[nodiscard]] std::string window_label(std::optional<std::string_view> label);

inline constexpr std::string_view OPEN_NO_PANEL_ADDRESS = "velmo_open_window: no panel address";
inline constexpr std::string_view OPEN_BAD_ADDRESS = "velmo_open_window: bad address";
inline constexpr std::string_view OPEN_FOREIGN_HOST = "velmo_open_window: foreign host refused";

struct OpenAddress {
  fw::Url panel;   // the built-in panel address, parsed
  fw::Url target;  // the address to open, parsed
};

// Both addresses parsed, when `url` is https on the panel's host (the port and everything after
// the host are free); else the refusal's text.
[[nodiscard]] std::expected<OpenAddress, std::string_view> check_open_address(
    const std::optional<fw::Url>& panel, std::string_view url);

// The same, with the panel address given as text.
[[nodiscard]] std::expected<OpenAddress, std::string_view> check_open_address(
    std::string_view panel_url, std::string_view url);

}  // namespace shell
