// The page globals in front of the bridge script, and the quoting that makes a value one script string.
#include "shell/windows/page_script.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "framework/base/utf8.h"

namespace shell {
namespace {

void append_brace_escape(std::string& out, UChar32 c) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u{";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    int digit = (c >> shift) & 0xf;
    if (digit != 0 || started || shift == 0) {
      out += hex[digit];
      started = true;
    }
  }
  out += '}';
}

// Characters a reader cannot see or tell apart are written by their code point.
bool needs_brace_escape(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return c != ' ';
    default:
      return false;
  }
}

}  // namespace

std::string quote_script_value(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
  const auto length = static_cast<int32_t>(value.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xfffd;  // a malformed sequence
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c >= 0x20 && c <= 0x7e) {
      out += static_cast<char>(c);
    } else if (needs_brace_escape(c)) {
      append_brace_escape(out, c);
    } else {
      fw::append_utf8(out, static_cast<char32_t>(c));  // a valid scalar value: U8_NEXT gave it
    }
  }
  out += '"';
  return out;
}

std::string main_window_script(std::string_view start_url, std::string_view boot_lang, std::string_view bridge_script) {
  std::string script = "window.__QV_PANEL_URL=";
  script += quote_script_value(start_url);
  script += ";\nwindow.__QV_BOOT_LANG=";
  script += quote_script_value(boot_lang);
  script += ";\n";
  script += bridge_script;
  return script;
}

}  // namespace shell
