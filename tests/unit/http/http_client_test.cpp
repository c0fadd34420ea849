// The HTTPS client against the stand-in platform over real TLS (run inside the sandbox).
#include "framework/http/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <tuple>
#include <vector>
#include <thread>

#include "../standin_control.h"

namespace fw {
namespace {

using namespace std::chrono_literals;
using kdx_test::Standin;
using json = nlohmann::json;

const std::string BASE = "https://app.velmo.test";

HttpClient client(HttpSettings settings = {}) {
  auto made = HttpClient::create(std::move(settings));
  EXPECT_TRUE(made);
  return std::move(*made);
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { Standin::reset(); }
};

TEST_F(HttpClientTest, PostsBodyHeadersAndUserAgent) {
  Standin::script("/api/echo", json::array({{{"status", 201}, {"json", {{"ok", true}}}, {"headers", {{"X-Reply", " v "}}}}}));
  HttpSettings settings;
  settings.user_agent = "KdxTest/1.0";
  auto reply = client(settings).post({BASE + "/api/echo", {{"Content-Type", "application/json"}, {"X-Empty", ""}}, "{\"a\":1}"});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status(), 201);
  bool found = false;
  for (const auto& h : reply->headers()) found |= h.name == "X-Reply" && h.value == "v";
  EXPECT_TRUE(found);
  auto body = reply->read_body();
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "{\"ok\":true}");
  EXPECT_EQ(reply->read_body().value(), *body);

  auto seen = Standin::requests("/api/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["body"], "{\"a\":1}");
  EXPECT_EQ(Standin::header(seen[0], "User-Agent"), "KdxTest/1.0");
  EXPECT_EQ(Standin::header(seen[0], "Content-Type"), "application/json");
  EXPECT_EQ(Standin::header(seen[0], "X-Empty"), "");
  EXPECT_EQ(Standin::header(seen[0], "Host"), "app.velmo.test");
}

TEST_F(HttpClientTest, RequestsOfOneClientShareItsConnection) {
  auto shared = client();
  for (int i = 0; i < 3; ++i) {
    auto reply = shared.post({BASE + "/api/echo", {}, "{}"});
    ASSERT_TRUE(reply) << reply.error().text;
    ASSERT_TRUE(reply->read_body());
  }
  // A reply dropped unread (as the sign-out does) leaves the client able to go on.
  ASSERT_TRUE(shared.post({BASE + "/api/echo", {}, "{}"}));
  auto last = shared.post({BASE + "/api/echo", {}, "{}"});
  ASSERT_TRUE(last) << last.error().text;
  ASSERT_TRUE(last->read_body());
  auto seen = Standin::requests("/api/echo");
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1]["peer"], seen[0]["peer"]);
  EXPECT_EQ(seen[2]["peer"], seen[0]["peer"]);
}

// The library is closed when the last client is gone and opened again by the next one, also
// while clients on other threads come and go.
TEST_F(HttpClientTest, ClientsComingAndGoingOnSeveralThreadsEachGetAWorkingLibrary) {
  constexpr int THREADS = 4, ROUNDS = 3;
  std::atomic<int> answered = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&answered] {
      for (int i = 0; i < ROUNDS; ++i) {
        auto reply = client().post({BASE + "/api/echo", {}, "{}"});
        if (reply && reply->read_body()) ++answered;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, THREADS * ROUNDS);
  auto reply = client().post({BASE + "/api/echo", {}, "{}"});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_TRUE(reply->read_body());
  EXPECT_EQ(Standin::requests("/api/echo").size(), static_cast<std::size_t>(THREADS * ROUNDS + 1));
}

TEST_F(HttpClientTest, HeaderValueWithControlCharactersIsRefusedBeforeSending) {
  for (std::string value : {std::string("a\r\nX-Injected: 1"), std::string("a\0b", 3), std::string("a\nb"), std::string("a\x7f")}) {
    auto reply = client().post({BASE + "/api/bad-header", {{"Authorization", "Bearer " + value}}, "{}"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text.find("Bearer"), std::string::npos);  // the value stays out of the text
  }
  EXPECT_FALSE(client().post({BASE + "/api/bad-header", {{"Bad Name", "v"}}, "{}"}));
  EXPECT_EQ(Standin::requests("/api/bad-header").size(), 0u);
}

TEST_F(HttpClientTest, FollowsHttpsRedirectsAndJudgesTheFinalReply) {
  Standin::script("/api/moved", json::array({{{"status", 307}, {"headers", {{"Location", BASE + "/api/target"}}}}}));
  Standin::script("/api/target", json::array({{{"status", 403}, {"json", {{"no", 1}}}}}));
  auto reply = client().post({BASE + "/api/moved", {}, "{}"});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status(), 403);
  ASSERT_EQ(Standin::requests("/api/target").size(), 1u);
}

TEST_F(HttpClientTest, RefusesRedirectToPlainHttp) {
  Standin::script("/api/downgrade", json::array({{{"status", 302}, {"headers", {{"Location", "http://app.velmo.test/api/plain"}}}}}));
  auto reply = client().post({BASE + "/api/downgrade", {}, "{}"});
  EXPECT_FALSE(reply);
  EXPECT_EQ(Standin::requests("/api/plain").size(), 0u);
}

TEST_F(HttpClientTest, RefusesRedirectToAnotherOrigin) {
  // Each would carry the request's body to a host that is not the one asked.
  for (std::string target : {"https://other.test/api/elsewhere", "https://x.velmo.test/api/elsewhere",
                             "https://app.velmo.test:8443/api/elsewhere", "//other.test/api/elsewhere"}) {
    for (int status : {302, 307, 308}) {
      Standin::script("/api/away", json::array({{{"status", status}, {"headers", {{"Location", target}}}}}));
      auto reply = client().post({BASE + "/api/away", {}, "{\"secret\":1}"});
      ASSERT_FALSE(reply) << target << " " << status;
      EXPECT_EQ(reply.error().text, "redirect to another origin refused");
    }
  }
  EXPECT_EQ(Standin::requests("/api/elsewhere").size(), 0u);
  // The same origin written differently is still the same origin.
  Standin::script("/api/away", json::array({{{"status", 308}, {"headers", {{"Location", "HTTPS://APP.velmo.test:443/api/target"}}}}}));
  Standin::script("/api/target", json::array({{{"json", {{"ok", true}}}}}));
  auto reply = client().post({BASE + "/api/away", {}, "{}"});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status(), 200);
}

// What a redirect reply offers, and where the client may go from it.
struct RedirectCase {
  const char* name;
  json locations;  // the Location headers, in the order sent
  bool followed;   // to /api/target, as the first Location says
};

TEST_F(HttpClientTest, JudgesEveryLocationOfARedirectBeforeFollowingIt) {
  const RedirectCase cases[] = {
      {"foreign first", {"https://other.test/api/target", BASE + "/api/target"}, false},
      {"foreign last", {BASE + "/api/target", "https://other.test/api/target"}, false},
      {"both own", {BASE + "/api/target", BASE + "/api/target"}, false},
      {"absolute path", {"/api/target"}, true},
      {"relative path", {"target"}, true},
      {"backslash as a slash", {"/\\other.test/api/target"}, false},
      {"another scheme", {"http://app.velmo.test/api/target"}, false},
      {"userinfo", {"https://user:pw@app.velmo.test/api/target"}, false},
      {"host as userinfo", {"https://other.test@app.velmo.test/api/target"}, false},
      {"empty userinfo", {"https://@app.velmo.test/api/target"}, true},
      {"not a URL", {"https://[::1/api/target"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Standin::reset();
    json headers = json::array();
    for (const auto& l : c.locations) headers.push_back({"Location", l});
    Standin::script("/api/away", json::array({{{"status", 307}, {"headers", headers}}}));
    Standin::script("/api/target", json::array({{{"json", {{"ok", true}}}}}));
    auto reply = client().post({BASE + "/api/away", {}, "{\"secret\":1}"});
    EXPECT_EQ(bool(reply), c.followed);
    if (reply) {
      EXPECT_EQ(reply->status(), 200);
    }
    auto seen = Standin::requests("/api/target");
    ASSERT_EQ(seen.size(), c.followed ? 1u : 0u);
    if (c.followed) {
      EXPECT_EQ(seen[0]["host"], "app.velmo.test");
      EXPECT_EQ(Standin::header(seen[0], "Authorization"), "");
    }
  }
}

TEST_F(HttpClientTest, RedirectStatusDecidesMethodAndBody) {
  // (status, method at the target, body at the target)
  const std::tuple<int, const char*, const char*> cases[] = {
      {301, "GET", ""}, {302, "GET", ""}, {303, "GET", ""}, {307, "POST", "{\"a\":1}"}, {308, "POST", "{\"a\":1}"}};
  for (auto [status, method, body] : cases) {
    SCOPED_TRACE(status);
    Standin::reset();
    Standin::script("/api/moved", json::array({{{"status", status}, {"headers", {{"Location", "/api/target"}}}}}));
    auto reply = client().post({BASE + "/api/moved", {{"Content-Type", "application/json"}}, "{\"a\":1}"});
    ASSERT_TRUE(reply) << reply.error().text;
    auto seen = Standin::requests("/api/target");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], method);
    EXPECT_EQ(seen[0]["body"], body);
  }
}

TEST_F(HttpClientTest, RedirectLoopEndsAfterAFewHops) {
  json loop = json::array();
  for (int i = 0; i < 40; ++i) loop.push_back({{"status", 308}, {"headers", {{"Location", "/api/loop"}}}});
  Standin::script("/api/loop", loop);
  auto reply = client().post({BASE + "/api/loop", {}, "{}"});
  EXPECT_FALSE(reply);
  auto hops = Standin::requests("/api/loop").size();
  EXPECT_GE(hops, 2u);
  EXPECT_LE(hops, 11u);
}

TEST_F(HttpClientTest, RefusesPlainHttpAddresses) {
  EXPECT_FALSE(client().post({"http://app.velmo.test/api/plain", {}, "{}"}));
  EXPECT_EQ(Standin::requests("/api/plain").size(), 0u);
}

TEST_F(HttpClientTest, TransportFailuresAreErrors) {
  Standin::script("/api/drop", json::array({{{"drop", true}}}));
  EXPECT_FALSE(client().post({BASE + "/api/drop", {}, "{}"}));
  EXPECT_FALSE(client().post({"https://app.velmo.test:1/x", {}, "{}"}));  // nothing listens there
  EXPECT_FALSE(client().post({"https://unknown.invalid/x", {}, "{}"}));
}

TEST_F(HttpClientTest, BodyCutShortIsAReadErrorAfterAGoodHead) {
  Standin::script("/api/cut", json::array({{{"status", 200}, {"body", "0123456789"}, {"close_after", 3}}}));
  auto reply = client().post({BASE + "/api/cut", {}, "{}"});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status(), 200);
  EXPECT_FALSE(reply->read_body());
}

TEST_F(HttpClientTest, HeadLaterThanItsTimeOutIsAnError) {
  Standin::script("/api/late", json::array({{{"delay", 3}, {"json", json::object()}}}));
  HttpSettings settings;
  settings.head_timeout = 1000ms;
  auto start = std::chrono::steady_clock::now();
  auto reply = client(settings).post({BASE + "/api/late", {}, "{}"});
  EXPECT_FALSE(reply);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST_F(HttpClientTest, BodyHasAFreshTimeOutOfItsOwn) {
  // Head after 1.2 s and body over 1.2 s more: each within its own 2 s, both together not.
  Standin::script("/api/paced", json::array({{{"delay", 1.2}, {"body", "0123456789"}, {"slow", 0.12}}}));
  HttpSettings settings;
  settings.head_timeout = 2000ms;
  settings.body_timeout = 2000ms;
  auto reply = client(settings).post({BASE + "/api/paced", {}, "{}"});
  ASSERT_TRUE(reply) << reply.error().text;
  auto body = reply->read_body();
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(*body, "0123456789");
}

TEST_F(HttpClientTest, BodySlowerThanItsTimeOutIsAReadError) {
  Standin::script("/api/crawl", json::array({{{"body", "0123456789"}, {"slow", 0.3}}}));
  HttpSettings settings;
  settings.body_timeout = 1000ms;
  auto reply = client(settings).post({BASE + "/api/crawl", {}, "{}"});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status(), 200);
  EXPECT_FALSE(reply->read_body());
}

bool port_open(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return open;
}

// A server whose certificate no trusted authority signed.
TEST_F(HttpClientTest, RefusesAnUntrustedCertificate) {
  auto dir = std::filesystem::temp_directory_path() / "kdx-untrusted";
  std::filesystem::create_directories(dir);
  std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=app.velmo.test"
                     " -addext subjectAltName=DNS:app.velmo.test -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:9443", "-cert", cert.c_str(),
             "-key", key.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until it listens: the plain connect succeeds once the port is open.
  bool listening = false;
  for (int i = 0; i < 200 && !listening; ++i) {
    listening = port_open(9443);
    if (!listening) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(listening);
  auto reply = client().post({"https://app.velmo.test:9443/", {}, "{}"});
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text.find("certificate"), std::string::npos) << reply.error().text;
}

}  // namespace
}  // namespace fw
