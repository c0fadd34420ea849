// The package record: the name and version under which the framework reports the application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// A semantic version: MAJOR.MINOR.PATCH, then optional "-pre.release" and "+build" identifiers.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// None when the text is no semantic version (leading zeros, empty identifiers, a number too large
// for 64 bits, anything after the parts).
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// The version as written: "1.2.3-rc.1+build.7".
[[nodiscard]] std::string semver_text(const SemVer& version);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view short_name;
};

}  // namespace fw
