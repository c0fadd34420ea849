// Single-sign-on requests to the platform and how their replies are judged.
#include "shared_signin/sso.h"


#include "shared_signin/lock.h"

namespace signin {

using nlohmann::json;

// Builds the sign-in HTTPS client, posts JSON to the platform and sorts the replies into SsoError
// values. The calls share one path: fill a body, send it with platform_post, judge it with
// read_json_reply, then pick out string members. A request that gets no reply becomes Unavailable,
// and a reply lacking a needed member becomes BadReply. The distinction matters to the start-up
// hand-off, which deletes the shared record on Refused and keeps it on the other errors.
std::expected<fw::HttpClient, HttpsClientUnavailable> signin_http_client(const HttpClientBuilder& build) {
  fw::HttpSettings settings;
  settings.connect_timeout = SIGNIN_CONNECT_TIMEOUT;
  settings.head_timeout = SIGNIN_REPLY_TIMEOUT;
  settings.body_timeout = SIGNIN_REPLY_TIMEOUT;
  settings.user_agent = std::string(SIGNIN_USER_AGENT);
  if (auto client = build(settings)) return std::move(*client);
  // The sign-in time-outs and user agent are given up here. If this build fails too, its error is
  // the one reported and the first is dropped.
  auto fallback = build(fw::HttpSettings{});
  if (fallback) return std::move(*fallback);
  return std::unexpected(HttpsClientUnavailable{"[velmo-signin] the HTTPS client could not be built: " + fallback.error().text});
}

std::expected<fw::HttpClient, HttpsClientUnavailable> signin_http_client() {
  return signin_http_client(fw::HttpClient::create);
}

json json_string_value(std::string_view text) { return json(std::string(text)); }

std::expected<fw::HttpResponse, fw::HttpError> platform_post(const fw::HttpClient& client, std::string_view path,
                                                             const json& body, std::vector<fw::HttpHeader> headers) {
  keep_held_locks_fresh();  // a request may take up to its whole time-out under the lock
  fw::HttpRequest request;
  request.url = std::string(PLATFORM_BASE) + std::string(path);
  headers.push_back({"Content-Type", "application/json"});
  request.headers = std::move(headers);
  // With the replace handler, invalid UTF-8 in a caller's string is sent as U+FFFD; the default
  // handler would throw.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return client.post(request);
}

std::expected<json, SsoError> read_json_reply(fw::HttpResponse& reply) {
  int status = reply.status();
  // Refused must stay limited to these two statuses: a 500 mapped to it would make the start-up
  // hand-off delete a record that may still work.
  if (status == 401 || status == 403) return std::unexpected(SsoError::Refused);
  // Redirect statuses land here as well: 299 is accepted, 300 is not.
  if (status < 200 || status > 299) return std::unexpected(SsoError::Unavailable);
  auto body = reply.read_body();
  if (!body) return std::unexpected(SsoError::BadReply);
  // The false argument turns exceptions off, so malformed text comes back as a discarded value.
  json value = json::parse(*body, nullptr, false);
  if (value.is_discarded()) return std::unexpected(SsoError::BadReply);
  return value;
}

namespace {

const json* member(const json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

// The pointer leads into `value` and dies with it, which is why the callers copy the string before
// their reply goes out of scope.
const std::string* string_member(const json& value, const char* name) {
  const json* m = member(value, name);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

std::expected<std::string, SsoError> mint_ticket(const fw::HttpClient& client, std::string_view access_token) {
  json body = json::object();
  body["panel"] = json_string_value("pexa-desktop");
  auto reply = platform_post(client, TICKET_PATH, body,
                             {{"Authorization", "Bearer " + std::string(access_token)}});
  if (!reply) return std::unexpected(SsoError::Unavailable);
  auto value = read_json_reply(*reply);
  if (!value) return std::unexpected(value.error());
  const std::string* ticket = string_member(*value, "ticket");
  // A missing, non-string or short ticket is a bad reply: 15 bytes fail, 16 pass.
  if (!ticket || ticket->size() < MIN_TICKET) return std::unexpected(SsoError::BadReply);
  return *ticket;
}

std::expected<SsoSession, SsoError> client_session(const fw::HttpClient& client, std::string_view ticket) {
  json body = json::object();
  body["ticket"] = json_string_value(ticket);
  auto reply = platform_post(client, CLIENT_SESSION_PATH, body);
  if (!reply) return std::unexpected(SsoError::Unavailable);
  auto value = read_json_reply(*reply);
  if (!value) return std::unexpected(value.error());
  const json* user = member(*value, "user");
  // The id sits inside the nested user object, while both tokens are read from the top level.
  const std::string* id = user ? string_member(*user, "id") : nullptr;
  const std::string* token = string_member(*value, "token");
  const std::string* refresh = string_member(*value, "refreshToken");
  // An empty id is treated like a missing one.
  if (!id || id->empty() || !token || !refresh) return std::unexpected(SsoError::BadReply);
  return SsoSession{*id, *token, *refresh};
}

}  // namespace signin
