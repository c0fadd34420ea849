# Writes the page script as a C++ raw string constant, with the platform's domain filled in.
# Script mode starts with old policies, under which "@VAR@" inside a quoted argument is expanded
# before string(REPLACE) sees it, so the placeholder would never be found.
cmake_minimum_required(VERSION 3.25)
set(placeholder "@PLATFORM_DOMAIN@")
set(delim "velmo_bridge_js")
file(READ ${INPUT} script)
if(NOT script MATCHES "${placeholder}")
  message(FATAL_ERROR "${INPUT} holds no ${placeholder}: the trusted domain would be missing")
endif()
if(PLATFORM_DOMAIN STREQUAL "")
  message(FATAL_ERROR "PLATFORM_DOMAIN is empty")
endif()
string(REPLACE "${placeholder}" "${PLATFORM_DOMAIN}" script "${script}")
string(FIND "${script}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter )${delim}\"")
endif()
file(WRITE ${OUTPUT} "// Generated from scripts/bridge.js; do not edit.\n#pragma once\n#include <string_view>\n\nnamespace velmo {\ninline constexpr std::string_view BRIDGE_SCRIPT = R\"${delim}(${script})${delim}\";\n}\n")
