// The main window's title and the page's boot language, chosen from the locale variables.
#include "shell/startup/locale.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "framework/base/utf8.h"

namespace shell {
namespace {

constexpr std::array<std::string_view, 3> kLocaleVars = {"LC_ALL", "LC_MESSAGES", "LANG"};
constexpr std::string_view kLanguageVar = "LANGUAGE";
constexpr std::array<std::string_view, 5> kPersianCodes = {"fa", "fas", "per", "pes", "prs"};
constexpr std::string_view kCutCharacters = "-.@_";

std::string_view before_cut(std::string_view text) { return text.substr(0, text.find_first_of(kCutCharacters)); }

// Full Unicode lower-casing, with the root locale's rules so that no locale's tailoring applies.
std::string to_lower_full(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(text.size() * 3 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    break;
  }
  return out;
}

// The first piece of LANGUAGE's colon-separated list that is not blank, trimmed.
std::optional<std::string> first_language(const EnvLookup& env) {
  auto language = env(kLanguageVar);
  if (!language) return std::nullopt;
  std::string_view rest = fw::trim_white_space(*language);
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view piece = fw::trim_white_space(rest.substr(0, colon));
    if (!piece.empty()) return std::string(piece);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !fw::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_persian_locale(std::string_view locale) {
  std::string code(before_cut(fw::trim_white_space(locale)));
  if (code.empty()) return false;
  for (char& c : code) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return std::ranges::find(kPersianCodes, code) != kPersianCodes.end();
}

std::string_view window_title(const EnvLookup& env) {
  std::optional<std::string> locale;
  for (std::string_view name : kLocaleVars) {
    if (auto value = env(name)) {
      if (std::string_view trimmed = fw::trim_white_space(*value); !trimmed.empty()) {
        locale = std::string(trimmed);
        break;
      }
    }
  }
  // Under no locale or the C locale LANGUAGE is ignored, as gettext ignores it there.
  if (!locale || *locale == "C" || *locale == "POSIX" || locale->starts_with("C.")) return ENGLISH_TITLE;
  std::string tested = first_language(env).value_or(*locale);
  return is_persian_locale(tested) ? PERSIAN_TITLE : ENGLISH_TITLE;
}

std::string window_title_for_locale() { return std::string(window_title(process_env)); }

std::string boot_lang(const EnvLookup& env) {
  for (std::string_view name : kLocaleVars) {
    auto value = env(name);
    if (!value) continue;
    // Untrimmed on purpose: only the byte count of the lower-cased prefix decides.
    std::string lang = to_lower_full(before_cut(*value));
    if (lang.size() == 2) return lang;
  }
  return "";
}

std::string boot_lang() { return boot_lang(process_env); }

}  // namespace shell
