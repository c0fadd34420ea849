// The sign-out marker: a number in the sign-in directory that grows at every sign-out everywhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace signin {

inline constexpr std::string_view MARKER_FILE_NAME = "signed-out-at";

// The marker's value from the file's text; 0 when it is not one decimal integer.
[[nodiscard]] std::int64_t parse_signed_out_at(std::string_view text);

// The value the next sign-out writes: never below the clock, always above the old value.
[[nodiscard]] std::int64_t next_signed_out_at(std::int64_t now, std::int64_t old);

// 0 when the file is missing or unreadable.
[[nodiscard]] std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// Raises the marker; every failure is ignored.
void write_signed_out_at(const std::filesystem::path& dir, std::int64_t (*clock)() = nullptr);

}  // namespace signin
