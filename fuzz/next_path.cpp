// The next path of the hand-off on any start address: once a browser resolves it against the
// platform's origin it stays on that origin, and it begins with exactly one "/".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/url/url.h"
#include "shared_signin/handoff_url.h"
#include "shared_signin/sso.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = signin::sanitize_next_path(text);
  static const fw::Url base = *fw::parse_url(std::string(signin::PLATFORM_BASE) + "/app/kdx");
  static const std::string origin = base.origin();
  if (path.empty() || path[0] != '/' || (path.size() > 1 && path[1] == '/')) {
    std::fprintf(stderr, "not a path with one leading slash: [%s]\n", path.c_str());
    std::abort();
  }
  auto resolved = fw::parse_url(path, &base);
  if (resolved && resolved->origin() != origin) {
    std::fprintf(stderr, "next path [%s] leaves the platform's origin for %s\n", path.c_str(),
                 resolved->origin().c_str());
    std::abort();
  }
  const std::string handoff = signin::session_handoff_url("t", path);
  auto h = fw::parse_url(handoff);
  if (!h || h->origin() != origin) {
    std::fprintf(stderr, "hand-off address off the platform: [%s]\n", handoff.c_str());
    std::abort();
  }
  return 0;
}
