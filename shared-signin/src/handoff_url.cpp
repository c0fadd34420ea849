// The hand-off address that the main window loads to sign the web session in from a ticket.
#include "shared_signin/handoff_url.h"

#include "framework/base/utf8.h"
#include "shared_signin/sso.h"

namespace signin {

std::string percent_encode_component(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

std::string sanitize_next_path(std::string_view text) {
  text = fw::trim_white_space(text);
  if (auto scheme_end = text.find("://"); scheme_end != std::string_view::npos) text.remove_prefix(scheme_end + 3);
  auto start = text.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  std::string path(text.substr(start));
  if (path.front() != '/') path.insert(path.begin(), '/');
  // A leading "//" would be read as a host by whoever resolves the path. URL parsers read "\" as
  // "/" and drop tabs and line breaks, so "/\host" and "/\t/host" lead the same way: the whole run
  // of such characters after the first "/" goes.
  std::size_t run = path.find_first_not_of("/\\\t\n\r", 1);
  if (run == std::string::npos) run = path.size();
  path.erase(1, run - 1);
  return path;
}

std::string session_handoff_url(std::string_view ticket, std::string_view next_path) {
  return std::string(PLATFORM_BASE) + "/api/sso/session?ticket=" + percent_encode_component(ticket) +
         "&next=" + percent_encode_component(next_path);
}

}  // namespace signin
