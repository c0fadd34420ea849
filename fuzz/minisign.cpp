// The minisign readers on any signature or key text, and a check of a small file against any
// signature by the build's test key: no crash, and nothing but the one real signature passes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include "shell/update/minisign.h"

namespace {

// A key made for this target; the seeds are its real signatures of "installer bytes\n", so mutants
// reach the signature check itself, yet the file checked here is other bytes: none may pass.
constexpr std::string_view KEY_LINE = "RWRcbLtu9W0fnV1fd+AE6Ds0Jd0z5AVAgZ75FnMsncC8z5aTK0j99VEa";

int content_fd() {
  static int fd = [] {
    int f = memfd_create("fuzz-installer", 0);
    if (f < 0 || write(f, "installer bytes!\n", 17) != 17) std::abort();
    return f;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)shell::parse_minisign_public_key(text);
  auto signature = shell::parse_minisign_signature(text);
  if (!signature) return 0;
  if (shell::verify_minisign_file(content_fd(), KEY_LINE, text)) {
    std::fprintf(stderr, "an unsigned file verified\n");
    std::abort();
  }
  return 0;
}
