// The main window's title and the page's boot language, chosen from the locale variables.
#include "shell/startup/locale.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "shell/startup/args.h"

namespace shell {
namespace {

constexpr std::array<std::string_view, 3> kLocaleVars = {"LC_ALL", "LC_MESSAGES", "LANG"};
constexpr std::string_view kLanguageVar = "LANGUAGE";
constexpr std::array<std::string_view, 5> kPersianCodes = {"fa", "fas", "per", "pes", "prs"};
constexpr std::string_view kCutCharacters = "-.@_";

// Strips Unicode White_Space code points from both ends.
std::string_view trim(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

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
  std::string_view rest = trim(*language);
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view piece = trim(rest.substr(0, colon));
    if (!piece.empty()) return std::string(piece);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_persian_locale(std::string_view locale) {
  std::string code(before_cut(trim(locale)));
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
      if (std::string_view trimmed = trim(*value); !trimmed.empty()) {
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
