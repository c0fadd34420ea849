// The basic URL parser as a state machine over the input bytes, and the URL serializer.
#include "framework/url/url.h"

#include <charconv>

#include "framework/base/ascii.h"
#include "framework/base/utf8.h"
#include "framework/url/host.h"
#include "framework/url/percent.h"

namespace fw {
namespace {

using url_detail::append_encoded;
using url_detail::EncodeSet;

constexpr std::string_view kMissingScheme = "missing scheme";
constexpr std::string_view kMissingHost = "missing host";
constexpr std::string_view kInvalidPort = "invalid port";

std::unexpected<UrlError> fail(std::string_view text) { return std::unexpected(UrlError{std::string(text)}); }


bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Accepts "C:" and "C|" alike; the path state rewrites the second to the ':' form, the one that
// shorten_path protects.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
// Looks at the unread rest of the input: "C:/x" and "C|" match, "C:x" does not, since the end or a
// delimiter must follow the letter.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Segments are compared while still encoded, because '%' is never decoded on the way in. Without
// the "%2e" spellings, "/a/%2e%2e/b" would keep its dots as an ordinary segment.
bool is_single_dot(std::string_view s) { return s == "." || ascii_equals_lower(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_equals_lower(s, ".%2e") || ascii_equals_lower(s, "%2e.") || ascii_equals_lower(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces are dropped, tabs and newlines anywhere.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  // The parser works on bytes, which needs valid UTF-8: each ill-formed sequence becomes U+FFFD,
  // as decoding the input as text would have made it.
  return to_valid_utf8(out);
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

// "file" gets no default although it is special.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// run() owns the loop and step() the grammar; they communicate through p_, back_ and restart_. An
// object serves one parse, since run() moves url_ out at the end, and base is borrowed, so it must
// outlive run(). The class stays outside the unnamed namespace because Url befriends
// fw::UrlParser.
class UrlParser {
 public:
  UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::expected<Url, UrlError> run() {
    const std::size_t n = input_.size();
    // The pointer runs one past the end, where c is the end-of-input marker (-1).
    for (p_ = 0;; ++p_) {
      // The cast keeps bytes from 0x80 up non-negative, so 0xFF cannot be mistaken for the -1
      // marker.
      int c = p_ < n ? static_cast<unsigned char>(input_[p_]) : -1;
      if (auto r = step(c); !r) return std::unexpected(r.error());
      if (restart_) {
        restart_ = false;
        // Wraps to the largest size_t, so that the loop's increment lands on 0. The decrement
        // below relies on the same wraparound when p_ is 0.
        p_ = static_cast<std::size_t>(-1);
        continue;
      }
      if (p_ >= n && !back_) break;
      if (back_) {
        back_ = false;
        --p_;
      }
    }
    return std::move(url_);
  }

 private:
  // The bytes after the current one. The bounds test matters at the end marker, where substr(p_ +
  // 1) would throw.
  std::string_view remaining() const {
    return p_ + 1 < input_.size() ? std::string_view(input_).substr(p_ + 1) : std::string_view();
  }
  bool special() const { return special_; }
  url_detail::HostKind host_kind() const { return special_ ? url_detail::HostKind::Special : url_detail::HostKind::Opaque; }
  // Every byte asks whether the scheme is special, so the answer is kept beside the scheme.
  void set_scheme(std::string scheme) {
    // The parser writes the scheme nowhere else, so special_ cannot fall out of step with it.
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
  }
  // "Decrease the pointer by one": the same position is processed again, in the new state.
  void again() { back_ = true; }

  void shorten_path() {
    auto& path = url_.path_segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  void enter_query() {
    url_.query_ = "";
    state_ = State::Query;
  }
  // The Fragment state has no exit, so a later '?' or '#' is plain fragment text.
  void enter_fragment() {
    url_.fragment_ = "";
    state_ = State::Fragment;
  }

  // Needs a non-null base_. The states that call this are reached through NoScheme, which rejects
  // a missing base, or through SpecialRelativeOrAuthority, which is entered only with one.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  std::expected<void, UrlError> step(int c);

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Pending text of the current component. SchemeStart passes it on filled, as does FileHost for a
  // drive letter; elsewhere it is emptied before the next state collects into it.
  std::string buffer_;
  std::size_t p_ = 0;
  bool special_ = false;
  bool back_ = false;
  bool restart_ = false;
  bool at_sign_seen_ = false;
  // Keeps the colons of "[::1]" from being read as the port separator.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

// Handles one byte, or -1 for the end, in the current state. A case that leaves c to the next
// state calls again(); one that also takes the following byte advances p_ itself. An error ends
// the parse in run().
std::expected<void, UrlError> UrlParser::step(int c) {
  const bool is_slash = c == '/' || (c == '\\' && special());
  switch (state_) {
    case State::SchemeStart:
      if (is_ascii_alpha(c)) {
        buffer_.push_back(ascii_lower(static_cast<char>(c)));
        state_ = State::Scheme;
      } else {
        state_ = State::NoScheme;
        again();
      }
      return {};

    case State::Scheme:
      if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(ascii_lower(static_cast<char>(c)));
      } else if (c == ':') {
        set_scheme(std::move(buffer_));
        // A moved-from string has an unspecified value, so it is cleared before reuse.
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::File;
        } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          // With an "http" base, "http:x" is relative to that base; without one, the
          // SpecialAuthoritySlashes route makes "x" the host.
          state_ = State::SpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::PathOrAuthority;
          // Consumes the '/' just peeked at, so for "a:/b" the next state starts at 'b'.
          ++p_;
        } else {
          url_.opaque_path_ = true;
          state_ = State::OpaquePath;
        }
      } else {
        buffer_.clear();
        state_ = State::NoScheme;
        // Input such as "foo/bar" has no scheme after all and is read again from its first byte.
        // again() would not do, as it repeats only the current position.
        restart_ = true;
      }
      return {};

    case State::NoScheme:
      // An opaque base such as "mailto:x" has no segments to resolve against, so only input
      // starting with '#' can use it.
      if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return fail(kMissingScheme);
      if (base_->opaque_path_ && c == '#') {
        set_scheme(base_->scheme_);
        url_.opaque_path_ = true;
        url_.opaque_path_text_ = base_->opaque_path_text_;
        url_.query_ = base_->query_;
        enter_fragment();
      } else {
        state_ = base_->scheme_ != "file" ? State::Relative : State::File;
        again();
      }
      return {};

    case State::SpecialRelativeOrAuthority:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::Relative;
        again();
      }
      return {};

    case State::PathOrAuthority:
      if (c == '/') {
        state_ = State::Authority;
      } else {
        // A single slash means no authority: host_ stays unset, and c begins the first segment.
        state_ = State::Path;
        again();
      }
      return {};

    case State::Relative:
      // Must precede the test below, which asks about the inherited scheme. is_slash cannot
      // replace that test: coming from NoScheme, it was computed before the scheme was known.
      set_scheme(base_->scheme_);
      if (c == '/' || (c == '\\' && special())) {
        state_ = State::RelativeSlash;
      } else {
        copy_authority_from_base();
        url_.path_segments_ = base_->path_segments_;
        url_.query_ = base_->query_;
        if (c == '?') {
          enter_query();
        } else if (c == '#') {
          enter_fragment();
        } else if (c != -1) {
          // Any other byte starts a new path, so the base's query goes too: "c" against "/a/b?q"
          // gives "/a/c". Empty input keeps the base's path and query.
          url_.query_.reset();
          shorten_path();
          state_ = State::Path;
          again();
        }
      }
      return {};

    case State::RelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::Authority;
      } else {
        copy_authority_from_base();
        // The path is still empty here, so "/x" replaces the base's whole path while keeping its
        // host, port and credentials.
        state_ = State::Path;
        again();
      }
      return {};

    case State::SpecialAuthoritySlashes:
      // Missing slashes are tolerated: "http:h" and "http:/h" both arrive at host "h".
      state_ = State::SpecialAuthorityIgnoreSlashes;
      if (c == '/' && remaining().starts_with('/')) {
        ++p_;
      } else {
        again();
      }
      return {};

    case State::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::Authority;
        again();
      }
      return {};

    case State::Authority:
      if (c == '@') {
        // The previous '@' turns out to belong to the credentials. For "a@b@h" the second '@'
        // makes the buffer "%40b" and so the username "a%40b".
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            // Only the first ':' separates. "u:p:q" gives username "u" and password "p%3Aq", and
            // the flag persists across further '@' signs.
            password_token_seen_ = true;
            continue;
          }
          append_encoded(password_token_seen_ ? url_.password_ : url_.username_, static_cast<unsigned char>(b),
                         EncodeSet::Userinfo);
        }
        buffer_.clear();
      } else if (c == -1 || is_slash || c == '?' || c == '#') {
        if (at_sign_seen_ && buffer_.empty()) return fail(kMissingHost);
        // Back to the start of the host; the loop's increment lands on its first byte.
        p_ -= buffer_.size() + 1;
        // Has to follow the rewind, which uses the buffer's size: one character was stored for
        // each byte read since the authority began or the last '@'.
        buffer_.clear();
        state_ = State::Host;
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return {};

    case State::Host:
      if (c == ':' && !inside_brackets_) {
        // An empty host before a port fails for every scheme, while the check in the next branch
        // applies to special schemes only.
        if (buffer_.empty()) return fail(kMissingHost);
        auto host = url_detail::parse_host(buffer_, host_kind());
        if (!host) return std::unexpected(host.error());
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::Port;
      } else if (c == -1 || is_slash || c == '?' || c == '#') {
        again();
        if (special() && buffer_.empty()) return fail(kMissingHost);
        auto host = url_detail::parse_host(buffer_, host_kind());
        if (!host) return std::unexpected(host.error());
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::PathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(c));
      }
      return {};

    case State::Port:
      if (is_ascii_digit(c)) {
        buffer_.push_back(static_cast<char>(c));
      } else if (c == -1 || is_slash || c == '?' || c == '#') {
        // "h:" without digits is accepted and leaves the port unset.
        if (!buffer_.empty()) {
          // Leading zeros go before the length test, so "00080" counts as "80"; all zeros become
          // "0".
          std::size_t first = buffer_.find_first_not_of('0');
          std::string_view digits = first == std::string::npos ? "0" : std::string_view(buffer_).substr(first);
          unsigned value = 0;
          // Caps the number at 99999 before conversion; the range test then rejects 65536 and up.
          if (digits.size() > 5) return fail(kInvalidPort);
          std::from_chars(digits.data(), digits.data() + digits.size(), value);
          if (value > 65535) return fail(kInvalidPort);
          if (default_port(url_.scheme_) == value) {
            url_.port_.reset();
          } else {
            url_.port_ = static_cast<std::uint16_t>(value);
          }
          buffer_.clear();
        }
        state_ = State::PathStart;
        again();
      } else {
        return fail(kInvalidPort);
      }
      return {};

    case State::File:
      set_scheme("file");
      url_.host_ = "";
      if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
      } else if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.path_segments_ = base_->path_segments_;
        url_.query_ = base_->query_;
        if (c == '?') {
          enter_query();
        } else if (c == '#') {
          enter_fragment();
        } else if (c != -1) {
          url_.query_.reset();
          if (!starts_with_windows_drive_letter(std::string_view(input_).substr(p_))) {
            shorten_path();
          } else {
            url_.path_segments_.clear();
          }
          state_ = State::Path;
          again();
        }
      } else {
        state_ = State::Path;
        again();
      }
      return {};

    case State::FileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::FileHost;
      } else {
        if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(std::string_view(input_).substr(p_)) &&
              !base_->path_segments_.empty() && is_normalized_windows_drive_letter(base_->path_segments_[0])) {
            url_.path_segments_.push_back(base_->path_segments_[0]);
          }
        }
        state_ = State::Path;
        again();
      }
      return {};

    case State::FileHost:
      if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
        again();
        if (is_windows_drive_letter(buffer_)) {
          // "file://C:/x": the drive letter is the path's first segment, not a host; the
          // buffer is kept for the path state.
          state_ = State::Path;
        } else if (buffer_.empty()) {
          url_.host_ = "";
          state_ = State::PathStart;
        } else {
          auto host = url_detail::parse_host(buffer_, url_detail::HostKind::Special);
          if (!host) return std::unexpected(host.error());
          if (*host == "localhost") host->clear();
          url_.host_ = std::move(*host);
          buffer_.clear();
          state_ = State::PathStart;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return {};

    case State::PathStart:
      if (special()) {
        state_ = State::Path;
        if (c != '/' && c != '\\') again();
      } else if (c == '?') {
        enter_query();
      } else if (c == '#') {
        enter_fragment();
      } else if (c != -1) {
        state_ = State::Path;
        if (c != '/') again();
      }
      return {};

    case State::Path:
      if (c == -1 || is_slash || c == '?' || c == '#') {
        if (is_double_dot(buffer_)) {
          shorten_path();
          // A final ".." still names a directory: "/a/b/.." becomes "/a/", not "/a". When a slash
          // follows, the next segment supplies that ending.
          if (!is_slash) url_.path_segments_.emplace_back();
        } else if (is_single_dot(buffer_) && !is_slash) {
          url_.path_segments_.emplace_back();
        } else if (!is_single_dot(buffer_)) {
          if (url_.scheme_ == "file" && url_.path_segments_.empty() && is_windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
          }
          url_.path_segments_.push_back(std::move(buffer_));
        }
        // Dot segments were not moved out and would otherwise be glued to the front of the next
        // segment.
        buffer_.clear();
        if (c == '?') {
          enter_query();
        } else if (c == '#') {
          enter_fragment();
        }
      } else {
        append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
      }
      return {};

    case State::OpaquePath:
      if (c == '?') {
        enter_query();
      } else if (c == '#') {
        enter_fragment();
      } else if (c == ' ') {
        // A space right before the query or fragment would be lost when the URL is
        // serialised and parsed again, so that one is encoded.
        std::string_view rest = remaining();
        url_.opaque_path_text_ += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
      } else if (c != -1) {
        append_encoded(url_.opaque_path_text_, static_cast<unsigned char>(c), EncodeSet::C0Control);
      }
      return {};

    case State::Query:
      if (c == '#') {
        enter_fragment();
      } else if (c != -1) {
        // A special scheme's query has ' encoded as "%27"; the others keep it.
        append_encoded(*url_.query_, static_cast<unsigned char>(c),
                       special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
      }
      return {};

    case State::Fragment:
      if (c != -1) append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
      return {};
  }
  return {};
}

// No segments give "", and one empty segment gives "/".
std::string Url::path() const {
  if (opaque_path_) return opaque_path_text_;
  std::string out;
  for (const auto& segment : path_segments_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::serialize(Fragment fragment) const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    // A password alone still needs the separators, as in "//:p@h".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_segments_.size() > 1 && path_segments_[0].empty()) {
    // Without it "web+demo:/.//p" would serialise to "web+demo://p", a URL with host "p".
    out += "/.";
  }
  out += path();
  // Tests presence, not emptiness, so a bare trailing "?" survives serialising.
  if (query_) out += "?" + *query_;
  if (fragment == Fragment::Keep && fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse_url(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  // "file" is special but not listed, so its origin is "null".
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_.value_or("");
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

// Without a base, input that has no scheme fails with "missing scheme".
std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base) {
  return UrlParser(preprocess(input), base).run();
}

}  // namespace fw
