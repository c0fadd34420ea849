// The main window's title and the page's boot language, chosen from the locale variables.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view ENGLISH_TITLE = "Scientific Computing";
inline constexpr std::string_view PERSIAN_TITLE = "\u0631\u0627\u06cc\u0627\u0646\u0634\u0650 \u0639\u0644\u0645\u06cc";

// An environment variable's value by name; none when unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The real process environment, as an `EnvLookup`.
[[nodiscard]] std::optional<std::string> process_env(std::string_view name);

// Reads LC_ALL, LC_MESSAGES, LANG and, outside the C and POSIX locales, LANGUAGE.
[[nodiscard]] std::string_view window_title(const EnvLookup& env);
[[nodiscard]] std::string window_title_for_locale();

// True for the language codes fa, fas, per, pes and prs, before any "-", ".", "@" or "_".
[[nodiscard]] bool is_persian_locale(std::string_view locale);

// Two bytes of language code from LC_ALL, LC_MESSAGES or LANG, or "".
[[nodiscard]] std::string boot_lang(const EnvLookup& env);
[[nodiscard]] std::string boot_lang();

}  // namespace shell
