// Window label patterns: "*" matches any run of characters, every other character itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ctx {

class WildcardPattern {
 public:
  // Fails on an empty pattern, which would admit nothing and is surely a typo.
  [[nodiscard]] static std::expected<WildcardPattern, std::string> compile(std::string_view source);

  // Whole-text, case-sensitive, bytewise.
  [[nodiscard]] bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
  // The literal runs between the stars; `anchored_front`/`anchored_back` say whether the
  // pattern starts/ends with a literal rather than a star.
  std::vector<std::string> pieces_;
  bool anchored_front_ = true;
  bool anchored_back_ = true;
};

}  // namespace ctx
