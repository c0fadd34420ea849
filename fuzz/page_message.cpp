// The page-message reader on any text a page can post: the same value as nlohmann's parser or the
// same refusal, except that it refuses nesting deeper than a page message ever needs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app/json_text.h"

namespace {

int depth_of(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = fw::parse_json_text(text);
  // nlohmann stops at a NUL byte as at the end; in JSON it is never valid, in or out of strings.
  if (text.find('\0') != std::string_view::npos) {
    if (ours) {
      std::fprintf(stderr, "reader accepts a NUL byte\n");
      std::abort();
    }
    return 0;
  }
  auto theirs = nlohmann::json::parse(text, nullptr, false);
  const bool they_accept = !theirs.is_discarded();
  if (ours.has_value() != they_accept) {
    if (!ours && depth_of(text) > 500) return 0;
    std::fprintf(stderr, "reader %s what nlohmann %s\n", ours ? "accepts" : "refuses", they_accept ? "accepts" : "refuses");
    std::abort();
  }
  // Kinds matter (an unsigned total, a signed offset), so compare the texts, not the values.
  if (ours && ours->dump() != theirs.dump()) {
    std::fprintf(stderr, "values differ: %s vs %s\n", ours->dump().c_str(), theirs.dump().c_str());
    std::abort();
  }
  return 0;
}
