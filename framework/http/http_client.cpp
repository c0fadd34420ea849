// The blocking HTTPS client over libcurl's multi interface, which lets the wait for the reply's
// head and the body read each have a deadline of their own.
#include "framework/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <string_view>

namespace fw {

namespace {

constexpr long MAX_REDIRECTS = 10;
constexpr auto POLL_SLICE = std::chrono::milliseconds(200);

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// A line break or other control byte would let the value smuggle further headers into the request.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "scheme://host:port" of `url` resolved against `base` (none: `url` is absolute), or "" when it does not parse.
std::string origin_of(const char* url, const char* base = nullptr) {
  CURLU* u = curl_url();
  if (!u) return "";
  std::string origin;
  char *scheme = nullptr, *host = nullptr, *port = nullptr;
  if ((!base || curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK) &&
      curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    origin = std::string(scheme) + "://" + host + ":" + port;
    std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return origin;
}

bool init_library() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

}  // namespace

struct Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  std::chrono::milliseconds body_timeout{};
  std::string body;
  std::vector<HttpHeader> reply_headers;
  bool saw_location = false;
  std::string location;
  // The request's origin: a redirect elsewhere would hand the body (a refresh token) to another host.
  std::string origin;
  bool left_origin = false;
  bool head_done = false;
  bool finished = false;
  CURLcode result = CURLE_OK;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(header_list);
  }

  long status() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  std::string failure_text() const {
    std::string text = curl_easy_strerror(result);
    if (left_origin) return "redirect to another origin refused";
    if (error_text[0] != '\0') text += std::string(": ") + error_text.data();
    return text;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new reply begins (after a 1xx or a followed redirect): only the last one's head counts.
      self->reply_headers.clear();
      self->saw_location = false;
    } else if (trim_blanks(line).empty()) {
      long status = self->status();
      if (is_redirect(status) && self->saw_location) {
        char* current = nullptr;
        curl_easy_getinfo(self->easy, CURLINFO_EFFECTIVE_URL, &current);
        if (!current || origin_of(self->location.c_str(), current) != self->origin) {
          self->left_origin = true;
          return 0;  // ends the transfer before the redirect is followed
        }
      } else if (status >= 200) {
        self->head_done = true;
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      if (name.size() == 8 && curl_strnequal(name.data(), "location", 8)) {
        self->saw_location = true;
        self->location = trim_blanks(line.substr(colon + 1));
      }
      self->reply_headers.push_back({std::string(name), std::string(trim_blanks(line.substr(colon + 1)))});
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    static_cast<Transfer*>(self_ptr)->body.append(data, size * count);
    return size * count;
  }

  // Drives the transfer until `done` holds or it ends; false when the deadline passed first.
  template <typename Done>
  std::expected<void, HttpError> pump(std::chrono::steady_clock::time_point deadline, Done done) {
    while (!done() && !finished) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) return std::unexpected(HttpError{curl_multi_strerror(mc)});
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          finished = true;
          result = msg->data.result;
        }
      }
      if (done() || finished) break;
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::unexpected(HttpError{"operation timed out"});
      auto wait = std::min<std::chrono::steady_clock::duration>(deadline - now, POLL_SLICE);
      auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
      mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
      if (mc != CURLM_OK) return std::unexpected(HttpError{curl_multi_strerror(mc)});
    }
    return {};
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer)
    : transfer_(std::move(transfer)), status_(static_cast<int>(transfer_->status())) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

const std::vector<HttpHeader>& HttpResponse::headers() const { return transfer_->reply_headers; }

std::expected<std::string, HttpError> HttpResponse::read_body() {
  Transfer& t = *transfer_;
  auto deadline = std::chrono::steady_clock::now() + t.body_timeout;
  if (auto pumped = t.pump(deadline, [] { return false; }); !pumped) return std::unexpected(pumped.error());
  if (t.result != CURLE_OK) return std::unexpected(HttpError{t.failure_text()});
  return t.body;
}

std::expected<HttpClient, HttpError> HttpClient::create(HttpSettings settings) {
  if (!init_library()) return std::unexpected(HttpError{"the HTTP library could not be initialised"});
  if (settings.user_agent && !valid_header_value(*settings.user_agent))
    return std::unexpected(HttpError{"invalid user agent"});
  return HttpClient(std::move(settings));
}

std::expected<HttpResponse, HttpError> HttpClient::post(const HttpRequest& request) const {
  auto t = std::make_unique<Transfer>();
  for (const auto& header : request.headers) {
    if (!valid_header_name(header.name) || !valid_header_value(header.value))
      return std::unexpected(HttpError{"invalid header " + header.name});
    // "Name:" alone would tell libcurl to drop the header; "Name;" sends it empty.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    curl_slist* grown = curl_slist_append(t->header_list, line.c_str());
    if (!grown) return std::unexpected(HttpError{"out of memory"});
    t->header_list = grown;
  }
  t->easy = curl_easy_init();
  t->multi = curl_multi_init();
  if (!t->easy || !t->multi) return std::unexpected(HttpError{"the HTTP library could not start a request"});
  t->body_timeout = settings_.body_timeout;
  t->origin = origin_of(request.url.c_str());

  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  if (settings_.user_agent) curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.user_agent->c_str());
  if (settings_.connect_timeout)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout->count()));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_text.data());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (CURLMcode mc = curl_multi_add_handle(t->multi, e); mc != CURLM_OK)
    return std::unexpected(HttpError{curl_multi_strerror(mc)});

  auto deadline = std::chrono::steady_clock::now() + settings_.head_timeout;
  Transfer* raw = t.get();
  if (auto pumped = t->pump(deadline, [raw] { return raw->head_done; }); !pumped)
    return std::unexpected(pumped.error());
  // A head that arrived counts even when the body then failed: that is the body read's error.
  if (t->finished && t->result != CURLE_OK && !t->head_done)
    return std::unexpected(HttpError{t->failure_text()});
  return HttpResponse(std::move(t));
}

}  // namespace fw
