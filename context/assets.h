// The built-in frontend files: brotli streams embedded at build time, served decompressed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/app/context.h"

namespace ctx {

struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

struct PageScriptHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// Constant data: the entries are sorted by path, no path twice.
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageScriptHashes> page_script_hashes;

  [[nodiscard]] const EmbeddedAsset* find(std::string_view path) const;
};

// The table of this build: "/index.html", the placeholder page, and nothing else.
const EmbeddedAssetTable& embedded_assets();

// The whole of a brotli stream, or none when it is corrupt or truncated.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

// The context's copy of the table; the compressed bytes stay where they are.
class EmbeddedAssetBox final : public fw::AssetSource {
 public:
  explicit EmbeddedAssetBox(const EmbeddedAssetTable& table) : table_(table) {}
  std::optional<std::vector<std::uint8_t>> load(std::string_view path) const override;
  const EmbeddedAssetTable& table() const { return table_; }

 private:
  EmbeddedAssetTable table_;
};

}  // namespace ctx
