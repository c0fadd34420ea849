// The platform's single-sign-on calls over the sign-in HTTPS client.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/http/http_client.h"
#include "velmo/build_settings.h"

namespace signin {

inline constexpr std::string_view PLATFORM_BASE = velmo::PLATFORM_BASE;
inline constexpr std::string_view SIGNIN_USER_AGENT = "VelmoDesktop-Signin/0.1.0";
inline constexpr auto SIGNIN_CONNECT_TIMEOUT = std::chrono::seconds(4);
inline constexpr auto SIGNIN_REPLY_TIMEOUT = std::chrono::seconds(8);

inline constexpr std::string_view TICKET_PATH = "/api/sso/ticket";
inline constexpr std::string_view CLIENT_SESSION_PATH = "/api/sso/client-session";
inline constexpr std::string_view REFRESH_PATH = "/api/auth/refresh";
inline constexpr std::string_view LOGOUT_PATH = "/api/auth/logout";
inline constexpr std::size_t MIN_TICKET = 16;

enum class SsoError { Refused = 0, Unavailable = 1, BadReply = 2 };

struct SsoSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

// No HTTPS client could be built at all. A sign-in job answers "worker" for it; start-up and the
// headless modes stop the shell with its fatal exit code and this diagnostic.
struct HttpsClientUnavailable {
  std::string text;
};

using HttpClientBuilder = std::function<std::expected<fw::HttpClient, fw::HttpError>(fw::HttpSettings)>;

// A new client: 4 s to connect, 8 s for the reply's head and a fresh 8 s for its body. When that
// cannot be built, one with the defaults only; when neither can, HttpsClientUnavailable.
[[nodiscard]] std::expected<fw::HttpClient, HttpsClientUnavailable> signin_http_client();
[[nodiscard]] std::expected<fw::HttpClient, HttpsClientUnavailable> signin_http_client(const HttpClientBuilder& build);

[[nodiscard]] nlohmann::json json_string_value(std::string_view text);

// The member `name` of an object reply when it is a string; null for anything else.
[[nodiscard]] const std::string* string_member(const nlohmann::json& value, const char* name);

// POSTs `body` (compact, members in byte order of their names) to PLATFORM_BASE + path.
[[nodiscard]] std::expected<fw::HttpResponse, fw::HttpError> platform_post(
    const fw::HttpClient& client, std::string_view path, const nlohmann::json& body,
    std::vector<fw::HttpHeader> headers = {});

// The reply's body as JSON: Refused for 401/403 and Unavailable for other non-2xx statuses,
// without reading the body; BadReply when the body cannot be read or is not one JSON value.
[[nodiscard]] std::expected<nlohmann::json, SsoError> read_json_reply(fw::HttpResponse& reply);

// A ticket of at least 16 bytes for the session of `access_token`.
[[nodiscard]] std::expected<std::string, SsoError> mint_ticket(const fw::HttpClient& client,
                                                               std::string_view access_token);

[[nodiscard]] std::expected<SsoSession, SsoError> client_session(const fw::HttpClient& client,
                                                                 std::string_view ticket);

}  // namespace signin
