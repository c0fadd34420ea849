// The test bed's control channel to the stand-in platform: script replies, read the request record.
#pragma once

#include <curl/curl.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kdx_test {

class Standin {
 public:
  using json = nlohmann::json;

  // Empties the request record and every scripted reply.
  static void reset() { call("POST", "/reset", json::object()); }
  // Queues replies for `path`, one per request, after which the built-in replies apply again.
  static void script(const std::string& path, json replies) {
    call("POST", "/script", {{"path", path}, {"replies", std::move(replies)}});
  }
  // Every request the stand-in received for `path` (without its query), oldest first.
  static json requests(const std::string& path) {
    json out = json::array();
    for (auto& r : call("GET", "/requests", nullptr)) {
      std::string p = r["path"];
      if (p.substr(0, p.find('?')) == path) out.push_back(r);
    }
    return out;
  }
  // The value of a recorded request's header (names compared without case), or "".
  static std::string header(const json& request, const std::string& name) {
    for (const auto& h : request["headers"]) {
      std::string n = h[0];
      if (n.size() == name.size() && strncasecmp(n.c_str(), name.c_str(), n.size()) == 0) return h[1];
    }
    return "";
  }

 private:
  static size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }
  static json call(const char* method, const std::string& path, const json& body) {
    const char* base = std::getenv("KDX_STANDIN_CONTROL");
    if (!base) throw std::runtime_error("not inside the test bed: KDX_STANDIN_CONTROL is unset");
    CURL* curl = curl_easy_init();
    std::string url = std::string(base) + path, reply, payload = body.dump();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    if (std::string(method) == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("stand-in control: ") + curl_easy_strerror(rc));
    return json::parse(reply);
  }
};

}  // namespace kdx_test
