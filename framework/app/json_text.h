// A JSON text reader for page messages: the same values as nlohmann's parser, but long strings
// (a base64 chunk of an installer is megabytes) are copied in runs instead of byte by byte.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fw {

// The value of `text` (RFC 8259, one value with white space around it), or none when it is not
// valid JSON or a string in it is not valid UTF-8. Numbers keep nlohmann's kinds: unsigned for a
// non-negative integer, signed for a negative one, floating point otherwise.
[[nodiscard]] std::optional<nlohmann::json> parse_json_text(std::string_view text);

}  // namespace fw
