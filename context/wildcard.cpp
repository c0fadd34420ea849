// Star-only glob matching for window labels.
#include "context/wildcard.h"

namespace ctx {

std::expected<WildcardPattern, std::string> WildcardPattern::compile(std::string_view source) {
  if (source.empty()) return std::unexpected(std::string("empty label pattern"));
  WildcardPattern p;
  p.source_ = std::string(source);
  p.anchored_front_ = source.front() != '*';
  p.anchored_back_ = source.back() != '*';
  std::size_t start = 0;
  while (start <= source.size()) {
    std::size_t star = source.find('*', start);
    if (star == std::string_view::npos) star = source.size();
    if (star > start) p.pieces_.emplace_back(source.substr(start, star - start));
    start = star + 1;
  }
  return p;
}

bool WildcardPattern::matches(std::string_view text) const {
  if (pieces_.empty()) return !anchored_front_;  // all stars: anything
  std::size_t first = 0;
  std::size_t last = pieces_.size();
  std::size_t pos = 0;
  if (anchored_front_) {
    const std::string& head = pieces_.front();
    if (!text.starts_with(head)) return false;
    pos = head.size();
    first = 1;
    // A pattern without stars is one piece anchored at both ends.
    if (pieces_.size() == 1 && anchored_back_) return text.size() == head.size();
  }
  std::size_t end = text.size();
  if (anchored_back_) {
    const std::string& tail = pieces_.back();
    if (text.size() < pos + tail.size() || !text.ends_with(tail)) return false;
    end = text.size() - tail.size();
    --last;
  }
  // Taking each middle piece at its leftmost place leaves the most room for the rest.
  for (std::size_t i = first; i < last; ++i) {
    std::size_t at = text.substr(0, end).find(pieces_[i], pos);
    if (at == std::string_view::npos) return false;
    pos = at + pieces_[i].size();
  }
  return pos <= end;
}

}  // namespace ctx
