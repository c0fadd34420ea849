// The blocking HTTPS client over libcurl's multi interface, which lets the wait for the reply's
// head and the body read each have a deadline of their own.
//
// libcurl is opened with dlopen at the first request: it pulls in a dozen libraries (LDAP, SSH,
// Kerberos, ...) that a start without a stored sign-in never needs, and whose loading and symbol
// binding would otherwise run before main. Only its header is used at build time.
#define CURL_DISABLE_TYPECHECK
#include "framework/http/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "framework/base/ascii.h"
#include "framework/url/url.h"

namespace fw {

namespace {

constexpr int MAX_REDIRECTS = 5;
// A redirect's own body is read and dropped so that its connection can serve the next hop; one
// larger than this is not worth waiting for, and the next hop opens a new connection instead.
constexpr std::size_t MAX_REDIRECT_BODY = 64 * 1024;
constexpr auto POLL_SLICE = std::chrono::milliseconds(200);
// The build over GnuTLS, which WebKit has loaded already. The OpenSSL build would leave libssl and
// more of libcrypto behind once it is closed: OpenSSL stays loaded until the process ends.
constexpr const char* CURL_LIBRARY = "libcurl-gnutls.so.4";

constexpr std::string_view REFUSED_ORIGIN = "redirect to another origin refused";
constexpr std::string_view REFUSED_LOCATIONS = "reply with more than one Location refused";
constexpr std::string_view REFUSED_CREDENTIALS = "redirect carrying credentials refused";
constexpr std::string_view REFUSED_UNPARSED = "redirect to an address that does not parse refused";
constexpr std::string_view TOO_MANY_REDIRECTS = "too many redirects";

// The few libcurl functions the client calls.
struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_global_cleanup) global_cleanup;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

template <typename F>
bool resolve(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  return slot != nullptr;
}

// Loading, initialising, cleaning up and closing the library happen one at a time.
std::mutex library_mutex;

}  // namespace

// The opened library, shared by the clients that have made a request. The last one to go closes
// it, and with it the libraries it brought (LDAP, SSH, ...): a start-up hand-off should leave
// nothing of them behind in a process that may run for days. The next request opens it again.
struct CurlLibrary {
  void* handle = nullptr;
  CurlApi api{};
  bool initialised = false;

  CurlLibrary() = default;
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;
  ~CurlLibrary() {
    std::lock_guard lock(library_mutex);
    if (initialised) api.global_cleanup();
    if (handle) ::dlclose(handle);
  }
};

namespace {

std::expected<std::shared_ptr<const CurlLibrary>, std::string> curl_library() {
  static std::weak_ptr<const CurlLibrary> open;
  // Made before the lock is taken, so that when it is not kept its destructor runs after the lock
  // is released again.
  auto library = std::make_shared<CurlLibrary>();
  std::lock_guard lock(library_mutex);
  if (auto shared = open.lock()) return shared;
  void* handle = ::dlopen(CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected(std::string("the HTTP library could not be loaded: ") + (why ? why : CURL_LIBRARY));
  }
  library->handle = handle;
  CurlApi& api = library->api;
  bool all = resolve(handle, "curl_global_init", api.global_init) &&
             resolve(handle, "curl_global_cleanup", api.global_cleanup) &&
             resolve(handle, "curl_easy_init", api.easy_init) &&
             resolve(handle, "curl_easy_setopt", api.easy_setopt) &&
             resolve(handle, "curl_easy_getinfo", api.easy_getinfo) &&
             resolve(handle, "curl_easy_cleanup", api.easy_cleanup) &&
             resolve(handle, "curl_easy_strerror", api.easy_strerror) &&
             resolve(handle, "curl_multi_init", api.multi_init) &&
             resolve(handle, "curl_multi_add_handle", api.multi_add_handle) &&
             resolve(handle, "curl_multi_remove_handle", api.multi_remove_handle) &&
             resolve(handle, "curl_multi_perform", api.multi_perform) &&
             resolve(handle, "curl_multi_poll", api.multi_poll) &&
             resolve(handle, "curl_multi_info_read", api.multi_info_read) &&
             resolve(handle, "curl_multi_cleanup", api.multi_cleanup) &&
             resolve(handle, "curl_multi_strerror", api.multi_strerror) &&
             resolve(handle, "curl_slist_append", api.slist_append) &&
             resolve(handle, "curl_slist_free_all", api.slist_free_all);
  if (!all) return std::unexpected(std::string("the HTTP library lacks a function the client needs"));
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return std::unexpected(std::string("the HTTP library could not be initialised"));
  library->initialised = true;
  open = library;
  return library;
}

bool is_token_char(unsigned char c) {
  if (is_ascii_alnum(c)) return true;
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

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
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

// 301, 302 and 303 turn the request into a GET without its body; 307 and 308 repeat it as it was.
bool redirect_drops_body(long status) { return status == 301 || status == 302 || status == 303; }

// One request as sent on one hop.
struct Hop {
  std::string url;
  bool post = true;
  std::string body;
  std::vector<HttpHeader> headers;
};

}  // namespace

// The client's multi handle: it keeps the open connections between requests, so that the second
// one needs no new handshake.
struct Connections {
  // Declared first, so that the library outlives the handle.
  std::shared_ptr<const CurlLibrary> library;
  const CurlApi* api = nullptr;
  CURLM* multi = nullptr;

  Connections() = default;
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ~Connections() {
    if (multi) api->multi_cleanup(multi);
  }
};

struct Transfer {
  std::shared_ptr<Connections> connections;
  const CurlApi* api = nullptr;
  CURL* easy = nullptr;
  bool added = false;
  curl_slist* header_list = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  std::chrono::milliseconds body_timeout{};
  std::string body;
  std::vector<HttpHeader> reply_headers;
  std::vector<std::string> locations;
  // The head ended on a redirect: its body is dropped, up to MAX_REDIRECT_BODY.
  bool redirect = false;
  bool head_done = false;
  bool finished = false;
  CURLcode result = CURLE_OK;

  explicit Transfer(std::shared_ptr<Connections> c) : connections(std::move(c)), api(connections->api) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (added) api->multi_remove_handle(connections->multi, easy);
    if (easy) api->easy_cleanup(easy);
    api->slist_free_all(header_list);
  }

  long status() const {
    long code = 0;
    api->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  std::string failure_text() const {
    std::string text = api->easy_strerror(result);
    if (error_text[0] != '\0') text += std::string(": ") + error_text.data();
    return text;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new head begins (after a 1xx): only the last one counts.
      self->reply_headers.clear();
      self->locations.clear();
    } else if (trim_blanks(line).empty()) {
      long status = self->status();
      if (status >= 200) {
        self->head_done = true;
        self->redirect = is_redirect(status) && !self->locations.empty();
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      std::string value(trim_blanks(line.substr(colon + 1)));
      if (same_name(name, "location")) self->locations.push_back(value);
      self->reply_headers.push_back({std::string(name), std::move(value)});
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (self->redirect && self->body.size() + size * count > MAX_REDIRECT_BODY) return 0;
    self->body.append(data, size * count);
    return size * count;
  }

  // Drives the client's transfers until `done` holds or this one ends; an error when the deadline
  // passed first.
  template <typename Done>
  std::expected<void, HttpError> pump(std::chrono::steady_clock::time_point deadline, Done done) {
    CURLM* multi = connections->multi;
    while (!done() && !finished) {
      int running = 0;
      CURLMcode mc = api->multi_perform(multi, &running);
      if (mc != CURLM_OK) return std::unexpected(HttpError{api->multi_strerror(mc)});
      int queued = 0;
      while (CURLMsg* msg = api->multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // Another reply of the same client may be reading from this handle too.
        char* owner = nullptr;
        api->easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
        auto* ended = reinterpret_cast<Transfer*>(owner);
        if (!ended) continue;
        ended->finished = true;
        ended->result = msg->data.result;
      }
      if (done() || finished) break;
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::unexpected(HttpError{"operation timed out"});
      auto wait = std::min<std::chrono::steady_clock::duration>(deadline - now, POLL_SLICE);
      auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
      mc = api->multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
      if (mc != CURLM_OK) return std::unexpected(HttpError{api->multi_strerror(mc)});
    }
    return {};
  }
};

namespace {

std::expected<std::unique_ptr<Transfer>, HttpError> start_hop(const std::shared_ptr<Connections>& connections,
                                                              const HttpSettings& settings, const Hop& hop) {
  const CurlApi& api = *connections->api;
  auto t = std::make_unique<Transfer>(connections);
  for (const auto& header : hop.headers) {
    // "Name:" alone would tell libcurl to drop the header; "Name;" sends it empty.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    curl_slist* grown = api.slist_append(t->header_list, line.c_str());
    if (!grown) return std::unexpected(HttpError{"out of memory"});
    t->header_list = grown;
  }
  t->easy = api.easy_init();
  if (!t->easy) return std::unexpected(HttpError{"the HTTP library could not start a request"});
  t->body_timeout = settings.body_timeout;

  CURL* e = t->easy;
  api.easy_setopt(e, CURLOPT_PRIVATE, t.get());
  api.easy_setopt(e, CURLOPT_URL, hop.url.c_str());
  if (hop.post) {
    api.easy_setopt(e, CURLOPT_POST, 1L);
    api.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    api.easy_setopt(e, CURLOPT_COPYPOSTFIELDS, hop.body.c_str());
  } else {
    api.easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  api.easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  if (settings.user_agent) api.easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent->c_str());
  if (settings.connect_timeout)
    api.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout->count()));
  api.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  // Every hop is judged here first; libcurl follows nothing by itself.
  api.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A proxy's CONNECT reply is not the platform's head.
  api.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  api.easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_text.data());
  api.easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  api.easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  api.easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  api.easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (CURLMcode mc = api.multi_add_handle(connections->multi, e); mc != CURLM_OK)
    return std::unexpected(HttpError{api.multi_strerror(mc)});
  t->added = true;
  return t;
}

// Where a redirect from `current` may go, judged before anything is sent there.
std::expected<Url, HttpError> judge_redirect(const Transfer& t, const Url& current, const std::string& origin) {
  if (t.locations.size() != 1) return std::unexpected(HttpError{std::string(REFUSED_LOCATIONS)});
  auto next = parse_url(t.locations.front(), &current);
  if (!next) return std::unexpected(HttpError{std::string(REFUSED_UNPARSED)});
  // Compared as the parser writes them, so "HTTPS://APP.host:443" is the same origin and a plain
  // http address is another.
  if (next->scheme() != "https" || next->origin() != origin) return std::unexpected(HttpError{std::string(REFUSED_ORIGIN)});
  // The request would carry them as a Basic authorisation, and "https://other@host" reads like
  // a host to a person: neither belongs in a redirect of the platform.
  if (!next->username().empty() || !next->password().empty())
    return std::unexpected(HttpError{std::string(REFUSED_CREDENTIALS)});
  return std::move(*next);
}

}  // namespace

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

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, HttpError> HttpClient::create(HttpSettings settings) {
  if (settings.user_agent && !valid_header_value(*settings.user_agent))
    return std::unexpected(HttpError{"invalid user agent"});
  return HttpClient(std::move(settings));
}

std::expected<HttpResponse, HttpError> HttpClient::post(const HttpRequest& request) const {
  for (const auto& header : request.headers) {
    if (!valid_header_name(header.name) || !valid_header_value(header.value))
      return std::unexpected(HttpError{"invalid header " + header.name});
  }
  auto current = parse_url(request.url);
  if (!current) return std::unexpected(HttpError{"invalid address: " + current.error().text});
  if (current->scheme() != "https") return std::unexpected(HttpError{"only https addresses are allowed"});
  const std::string origin = current->origin();

  if (!connections_) {
    auto library = curl_library();
    if (!library) return std::unexpected(HttpError{library.error()});
    auto made = std::make_shared<Connections>();
    made->library = std::move(*library);
    made->api = &made->library->api;
    made->multi = made->api->multi_init();
    if (!made->multi) return std::unexpected(HttpError{"the HTTP library could not start a request"});
    connections_ = std::move(made);
  }

  // libcurl is handed the address as the URL parser wrote it, so the host it contacts is the one
  // judged here, on the first hop as on every later one.
  Hop hop{current->serialize(Url::Fragment::Exclude), true, request.body, request.headers};
  auto deadline = std::chrono::steady_clock::now() + settings_.head_timeout;
  for (int redirects = 0;; ++redirects) {
    auto started = start_hop(connections_, settings_, hop);
    if (!started) return std::unexpected(started.error());
    std::unique_ptr<Transfer> t = std::move(*started);
    Transfer* raw = t.get();
    if (auto pumped = t->pump(deadline, [raw] { return raw->head_done; }); !pumped)
      return std::unexpected(pumped.error());
    // A head that arrived counts even when the body then failed: that is the body read's error.
    if (!t->head_done) return std::unexpected(HttpError{t->failure_text()});
    if (t->locations.size() > 1) return std::unexpected(HttpError{std::string(REFUSED_LOCATIONS)});
    if (!t->redirect) return HttpResponse(std::move(t));

    auto next = judge_redirect(*t, *current, origin);
    if (!next) return std::unexpected(next.error());
    if (redirects == MAX_REDIRECTS) return std::unexpected(HttpError{std::string(TOO_MANY_REDIRECTS)});
    // Read the redirect's own short body so that its connection carries the next hop; when that
    // fails the next hop simply opens another.
    (void)t->pump(deadline, [] { return false; });
    long status = t->status();
    t.reset();

    hop.url = next->serialize(Url::Fragment::Exclude);
    if (hop.post && redirect_drops_body(status)) {
      hop.post = false;
      hop.body.clear();
      std::erase_if(hop.headers, [](const HttpHeader& h) { return same_name(h.name, "content-type"); });
    }
    *current = std::move(*next);
  }
}

}  // namespace fw
