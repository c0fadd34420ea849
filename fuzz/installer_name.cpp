// The installer-name cleaning on any page-given file name: the name that comes out can only be a
// plain file name inside the update folder, and cleaning it again changes nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shell/update/update.h"

namespace {

[[noreturn]] void fail(const char* why, std::string_view name) {
  std::fprintf(stderr, "%s: [%.*s]\n", why, static_cast<int>(name.size()), name.data());
  std::abort();
}

bool plain_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view filename(reinterpret_cast<const char*>(data), size);
  auto name = shell::sanitize_installer_name(filename);
  if (!name) {
    if (name.error() != shell::BAD_INSTALLER_NAME) fail("unexpected error text", name.error());
    return 0;
  }
  const std::string& n = *name;
  if (n.empty() || n.size() > 128) fail("length out of bounds", n);
  for (char c : n)
    if (!plain_byte(c)) fail("byte outside the name alphabet", n);
  if (n.front() == '.' || n.back() == '.') fail("dot at an end", n);
  auto again = shell::sanitize_installer_name(n);
  if (!again || *again != n) fail("cleaning twice changed the name", n);
  (void)shell::is_installer_kind(n);
  (void)shell::installer_start(std::filesystem::path("/tmp") / n);
  return 0;
}
