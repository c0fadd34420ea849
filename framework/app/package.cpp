// Semantic versions of the package record.
#include "framework/app/package.h"

#include <charconv>

namespace fw {
namespace {

// Reads a semantic version from text and writes one back. parse_semver cuts the text at '+' and
// then at '-', reads the three numbers through parse_number, and passes the two tails to
// parse_identifiers, which splits them at dots. The first part that breaks a rule makes the whole
// result empty, so a caller never gets a half-filled SemVer. semver_text joins the same fields
// again.
bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

enum class VersionPart { PreRelease, Build };

// Dot-separated non-empty identifiers; numeric ones in the pre-release part without leading zeros.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, VersionPart part) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // This also catches a dot at either end: "rc." yields "rc" and then an empty identifier, so
    // the text is refused.
    if (id.empty()) return std::nullopt;
    for (char c : id) {
      if (!is_identifier_char(c)) return std::nullopt;
    }
    if (part == VersionPart::PreRelease && is_numeric(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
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

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Optional, because "1.0.0-" has an empty pre-release and is refused, while "1.0.0" has none and
  // is accepted.
  std::optional<std::string_view> build;
  std::optional<std::string_view> pre;
  // The '+' must be cut off first, since build identifiers may hold dashes: "1.0.0+a-b" has the
  // build "a-b" and no pre-release.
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
    auto ids = parse_identifiers(*pre, VersionPart::PreRelease);
    if (!ids) return std::nullopt;
    v.pre_release = std::move(*ids);
  }
  if (build) {
    auto ids = parse_identifiers(*build, VersionPart::Build);
    if (!ids) return std::nullopt;
    v.build = std::move(*ids);
  }
  return v;
}

std::string semver_text(const SemVer& v) {
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  auto append = [&text](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      text.push_back(i == 0 ? lead : '.');
      text += ids[i];
    }
  };
  append('-', v.pre_release);
  append('+', v.build);
  return text;
}

}  // namespace fw
