// The URL parser on any input, alone and against a base: no crash, and a parsed URL serialises to
// a text that parses back to the same URL (what the shell compares is always the serialised form).
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "framework/url/url.h"

namespace {

void check_round_trip(const fw::Url& url, std::string_view input) {
  const std::string href = url.serialize();
  auto again = fw::parse_url(href);
  if (!again || !(*again == url) || again->serialize() != href) {
    std::fprintf(stderr, "round trip broke for input [%.*s]: href [%s] -> %s\n", static_cast<int>(input.size()),
                 input.data(), href.c_str(), again ? again->serialize().c_str() : again.error().text.c_str());
    std::abort();
  }
  (void)url.origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = fw::parse_url(input)) check_round_trip(*url, input);

  static const fw::Url bases[] = {
      *fw::parse_url("https://app.velmo.test/app/kdx?standalone=1&sv=1.0.0.2#top"),
      *fw::parse_url("file:///home/user/a/b"),
      *fw::parse_url("web+demo:/x/./y"),
  };
  const fw::Url& base = bases[size % std::size(bases)];
  if (auto url = fw::parse_url(input, &base)) check_round_trip(*url, input);
  return 0;
}
