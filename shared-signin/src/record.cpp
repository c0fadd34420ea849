// The shared record: its rules, its stored text, its reader, and the secret-store operations.
#include "shared_signin/record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>

#include "framework/secret/secret_store.h"

namespace signin {
namespace {

// Builds the shared record, turns it into stored JSON text and back, and moves that text in and
// out of the secret store. Reading runs from the store through sax_parse, whose events drive
// RecordReader, and then through the same user id and token rules that guard make_shared_record. A
// text that breaks a rule reads as no record, while a failing store gives its error text. Nothing
// here takes the device lock; shared_signout and startup_handoff hold it around their calls.
constexpr std::size_t MAX_USER_ID = 64;
constexpr std::size_t MIN_TOKEN = 16;
constexpr std::size_t MAX_TOKEN = 4096;
// Deeper nesting inside a skipped member makes the text unreadable rather than costly.
constexpr int MAX_DEPTH = 64;

// Spelled-out ASCII ranges, unlike std::isalnum, do not change with the locale.
bool is_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_token_char(unsigned char c) {
  return is_alnum(c) || std::string_view("+-./=_~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Reads the four members from the parser's events without building the document, so that
// duplicates are seen and skipped members cost nothing.
class RecordReader {
 public:
  using json = nlohmann::json;
  // EXTRA: an array element past the fourth.
  enum Slot { V, USER_ID, TOKEN, UPDATED_AT, SKIP, EXTRA };

  // As in the other handlers, returning false stops sax_parse and makes the whole text unreadable.
  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  // The parser sends literals with a minus sign here. So -1 has no unsigned reading and fails as
  // v, yet is accepted as updated_at.
  bool number_integer(json::number_integer_t n) {
    return integer(n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt, n);
  }
  bool number_unsigned(json::number_unsigned_t n) {
    // Stays empty above the signed 64-bit maximum: 9223372036854775808 is refused as updated_at
    // but harmless in a skipped member.
    std::optional<std::int64_t> as_signed;
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      as_signed = static_cast<std::int64_t>(n);
    return integer(n, as_signed);
  }
  // A float is never converted, so 1.0 is refused as v even though 1 is accepted.
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
  bool binary(json::binary_t&) { return false; }
  bool string(json::string_t& s) {
    // Depth 0 means the whole text is a bare string, which is no record; deeper than 1 is the
    // inside of a skipped member, where anything goes.
    if (depth_ != 1) return depth_ > 1;
    Slot slot = next_slot();
    if (slot == USER_ID) return store(record_.user_id, s);
    if (slot == TOKEN) return store(record_.refresh_token, s);
    return slot == SKIP;
  }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& name) {
    // Names nested in a skipped member must not touch slot_ or seen_, or an inner "v" would count
    // as the record's own.
    if (depth_ != 1) return true;
    slot_ = name == "v" ? V : name == "user_id" ? USER_ID : name == "refresh_token" ? TOKEN
          : name == "updated_at" ? UPDATED_AT : SKIP;
    if (slot_ == SKIP) return true;
    // A second "v" fails the whole text instead of overriding the first; unknown names may repeat,
    // since they return above.
    if (seen_[slot_]) return false;
    seen_[slot_] = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<SharedRecord> result() const {
    if (array_form_) {
      // The array form is positional: [1, user id, token] is enough, and updated_at then keeps its
      // initial 0. The object form likewise leaves updated_at optional.
      if (elements_ < 3) return std::nullopt;
    } else if (!seen_[V] || !seen_[USER_ID] || !seen_[TOKEN]) {
      return std::nullopt;
    }
    return record_;
  }

 private:
  // Which member the value now arriving at the top level belongs to.
  Slot next_slot() {
    if (!array_form_) return slot_;
    // Each top-level array element must pass here exactly once, because its position alone picks
    // the member. A fifth gets EXTRA, which no handler accepts, so extra elements fail where extra
    // object members are skipped.
    std::size_t index = elements_++;
    return index < 4 ? static_cast<Slot>(index) : EXTRA;
  }
  bool scalar() {
    if (depth_ != 1) return depth_ > 1;
    return next_slot() == SKIP;
  }
  bool integer(std::optional<std::uint64_t> as_unsigned, std::optional<std::int64_t> as_signed) {
    if (depth_ != 1) return depth_ > 1;
    Slot slot = next_slot();
    if (slot == V) {
      // The range check comes before the narrowing cast; without it 257 would wrap to 1 and pass
      // as the current version.
      if (!as_unsigned || *as_unsigned > 255) return false;
      record_.v = static_cast<std::uint8_t>(*as_unsigned);
      return true;
    }
    if (slot == UPDATED_AT) {
      if (!as_signed) return false;
      record_.updated_at = *as_signed;
      return true;
    }
    return slot == SKIP;
  }
  bool store(std::string& field, std::string& value) {
    field = std::move(value);
    return true;
  }
  bool open(bool array) {
    if (depth_ == 0) {
      // The outermost bracket decides the form for the rest of the parse.
      array_form_ = array;
    } else if (depth_ == 1 && next_slot() != SKIP) {
      return false;
    }
    // The outer container counts too, so the 64th open level is accepted and the 65th stops the
    // parse.
    return ++depth_ <= MAX_DEPTH;
  }
  bool close() {
    --depth_;
    return true;
  }

  SharedRecord record_{0, {}, {}, 0};
  std::array<bool, 4> seen_{};
  Slot slot_ = SKIP;
  bool array_form_ = false;
  std::size_t elements_ = 0;
  int depth_ = 0;
};

fw::SecretEntry entry_of(const VaultIds& ids) { return {ids.service, ids.account}; }

}  // namespace

VaultIds vault_ids() { return {std::string(VAULT_SERVICE), std::string(VAULT_ACCOUNT)}; }

std::int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  // Widened before multiplying, then whole milliseconds are added: 5 s and 250,999,999 ns give
  // 5250.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// True means a bad character was found. Empty text gives false, so valid_refresh_token depends on
// its length check to refuse it.
bool check_token_chars(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return !is_token_char(static_cast<unsigned char>(c)); });
}

bool valid_user_id(std::string_view user_id) {
  return !user_id.empty() && user_id.size() <= MAX_USER_ID &&
         std::all_of(user_id.begin(), user_id.end(), [](char ch) {
           auto c = static_cast<unsigned char>(ch);
           return is_alnum(c) || c == '_' || c == '-';
         });
}

bool valid_refresh_token(std::string_view token) {
  // Lengths are in bytes and both ends are included: 16 and 4096 pass, 15 and 4097 do not.
  return token.size() >= MIN_TOKEN && token.size() <= MAX_TOKEN && !check_token_chars(token);
}

std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token) {
  if (!valid_user_id(user_id) || !valid_refresh_token(refresh_token)) return std::nullopt;
  return SharedRecord{RECORD_VERSION, std::string(user_id), std::string(refresh_token), now_ms()};
}

std::string shared_record_to_json(const SharedRecord& record) {
  using nlohmann::json;
  // The replace handler swaps invalid UTF-8 for U+FFFD where dump would otherwise throw.
  auto quoted = [](const std::string& s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); };
  std::string text;
  text.reserve(128);
  // Assembled by hand because a nlohmann::json object sorts its names and would put refresh_token
  // first.
  text += "{\"v\":";
  text += std::to_string(record.v);
  text += ",\"user_id\":";
  text += quoted(record.user_id);
  text += ",\"refresh_token\":";
  text += quoted(record.refresh_token);
  text += ",\"updated_at\":";
  text += std::to_string(record.updated_at);
  text += '}';
  return text;
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  // The JSON library would skip a byte-order mark; a record never starts with one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  RecordReader reader;
  // Also false when text follows the JSON value, since sax_parse is strict by default.
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  auto record = reader.result();
  // Stored text can come from another app, so the rules are applied again; a record of another
  // version counts as none.
  if (!record || record->v != RECORD_VERSION || !valid_user_id(record->user_id) ||
      !valid_refresh_token(record->refresh_token))
    return std::nullopt;
  return record;
}

std::expected<std::optional<SharedRecord>, std::string> read_shared_record(const VaultIds& ids) {
  auto secret = fw::secret_store_get(entry_of(ids));
  if (!secret) return std::unexpected(secret.error().text);
  // The outer level is the store's success, the inner one whether an entry exists.
  if (!*secret) return std::optional<SharedRecord>{};
  return parse_shared_record(**secret);
}

// Stores the text unchecked, so callers should pass what shared_record_to_json made from a valid
// record.
std::expected<void, std::string> vault_write(const VaultIds& ids, std::string_view text) {
  auto done = fw::secret_store_set(entry_of(ids), text);
  if (!done) return std::unexpected(done.error().text);
  return {};
}

std::expected<void, std::string> vault_delete(const VaultIds& ids) {
  auto done = fw::secret_store_delete(entry_of(ids));
  if (!done) return std::unexpected(done.error().text);
  return {};
}

}  // namespace signin
