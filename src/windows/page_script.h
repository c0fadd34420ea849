// The page globals that the shell writes in front of the bridge script of its windows.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// `value` as a double-quoted script string literal: printable ASCII as itself (quote and backslash
// escaped), \t \r \n \0, combining and other non-printable characters as \u{hex}, and every other
// character as itself in UTF-8. A malformed UTF-8 sequence is written as U+FFFD.
std::string quote_script_value(std::string_view value);

// The main window's one initialization script: __QV_PANEL_URL, __QV_BOOT_LANG, then the bridge.
std::string main_window_script(std::string_view start_url, std::string_view boot_lang,
                               std::string_view bridge_script);

}  // namespace shell
