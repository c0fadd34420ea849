// A blocking HTTPS client: POST a body, wait for the reply's head, then read its body.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fw {

struct HttpSettings {
  // None: the system's connect time-out.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Bounds the wait for the final reply's status and headers, from the start of the request,
  // across every redirect followed on the way.
  std::chrono::milliseconds head_timeout{30'000};
  // A fresh bound of its own for reading the body, counted from the call that reads it.
  std::chrono::milliseconds body_timeout{30'000};
  // None: the library's own User-Agent header.
  std::optional<std::string> user_agent;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
};

// Why a request or a body read failed. Never holds a header value or a body.
struct HttpError {
  std::string text;
};

struct Transfer;
struct Connections;

// The final reply (after redirects) whose head has arrived; its body is read only on demand, and
// dropping the reply before its body has arrived closes its connection.
class HttpResponse {
 public:
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const { return status_; }
  // Header names as sent (compare without regard to case), values without surrounding blanks.
  const std::vector<HttpHeader>& headers() const;
  // The whole body; a second call gives the same bytes.
  [[nodiscard]] std::expected<std::string, HttpError> read_body();

 private:
  std::unique_ptr<Transfer> transfer_;
  int status_ = 0;
};

// Every request goes over https only, with certificate and host checks on. A redirect is followed
// only after it is judged: one Location, https, the origin of the request, no credentials in it,
// and a few hops at most. Anything else fails the request.
//
// The requests of one client share its connections and its parsed trust store, so a second
// request to the same host costs no new handshake. The TLS library itself is loaded at the first
// request, not before, and closed again once no client or reply needs it. A client belongs to one
// thread at a time; clients on different threads may come and go at once.
class HttpClient {
 public:
  [[nodiscard]] static std::expected<HttpClient, HttpError> create(HttpSettings settings);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // A header value holding a control character other than tab fails here, before anything is sent.
  [[nodiscard]] std::expected<HttpResponse, HttpError> post(const HttpRequest& request) const;

  const HttpSettings& settings() const { return settings_; }

 private:
  explicit HttpClient(HttpSettings settings);
  HttpSettings settings_;
  // Made at the first request; shared with the replies still reading from it.
  mutable std::shared_ptr<Connections> connections_;
};

}  // namespace fw
