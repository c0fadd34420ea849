// The command argument getters on any argument object a page can send: every getter of every kind
// answers a value of its kind or the framework's argument error, never anything else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "framework/app/invoke.h"
#include "framework/app/json_text.h"

namespace {

constexpr std::string_view COMMAND = "velmo_fuzz";

template <class T>
void check(const nlohmann::json& args, const std::string& key) {
  const std::string prefix = fw::invalid_args_error(key, COMMAND, "");
  auto bad_error = [&](const std::string& e) {
    if (!e.starts_with(prefix) || e.size() == prefix.size()) {
      std::fprintf(stderr, "argument error of an unexpected form: %s\n", e.c_str());
      std::abort();
    }
  };
  const auto found = args.find(key);
  const bool given = found != args.end();
  const bool present = given && !found->is_null();
  auto required = fw::read_arg<T>(args, key, COMMAND);
  if (!required) bad_error(required.error());
  // A missing argument never reads as a value; nor does null, but where any JSON value is asked for.
  else if (!(std::is_same_v<T, nlohmann::json> ? given : present)) std::abort();
  auto optional = fw::read_optional_arg<T>(args, key, COMMAND);
  if (!optional) {
    bad_error(optional.error());
    if (!present) std::abort();  // absent or null is none, not an error
  } else if (optional->has_value() != present || (required && optional->has_value() && !(**optional == *required))) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line names the key, the rest is the argument object.
  auto nl = text.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string key(text.substr(0, nl));
  auto args = fw::parse_json_text(text.substr(nl + 1));
  if (!args || !args->is_object()) return 0;
  check<std::string>(*args, key);
  check<bool>(*args, key);
  check<double>(*args, key);
  check<std::int64_t>(*args, key);
  check<std::uint64_t>(*args, key);
  check<nlohmann::json>(*args, key);
  return 0;
}
