// The shared record reader on any stored text (a sibling app, or anyone with the desktop keyring,
// may have written it): no crash, only records that keep the rules, and a record read back
// from its own text is the same record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shared_signin/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = signin::parse_shared_record(text);
  if (!record) return 0;
  if (!signin::valid_user_id(record->user_id) || !signin::valid_refresh_token(record->refresh_token)) {
    std::fprintf(stderr, "record with a bad field accepted\n");
    std::abort();
  }
  auto again = signin::parse_shared_record(signin::shared_record_to_json(*record));
  if (!again || !(*again == *record)) {
    std::fprintf(stderr, "record changed on its way through its own text\n");
    std::abort();
  }
  return 0;
}
