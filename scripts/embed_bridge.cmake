# Writes the page script as a C++ raw string constant, with the platform's domain filled in.
file(READ ${INPUT} script)
string(REPLACE "@PLATFORM_DOMAIN@" "${PLATFORM_DOMAIN}" script "${script}")
set(delim "velmo_bridge_js")
file(WRITE ${OUTPUT} "// Generated from scripts/bridge.js; do not edit.\n#pragma once\n#include <string_view>\n\nnamespace velmo {\ninline constexpr std::string_view BRIDGE_SCRIPT = R\"${delim}(${script})${delim}\";\n}\n")
