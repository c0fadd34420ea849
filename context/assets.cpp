// The embedded asset table of this build and its decompressing lookup.
#include "context/assets.h"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

namespace ctx {
namespace {

constexpr std::uint8_t INDEX_HTML_BR[] = {
#include "index_html_br.inc"
};

constexpr std::array<EmbeddedAsset, 1> ASSETS = {{
    {"/index.html", INDEX_HTML_BR},
}};

const EmbeddedAssetTable TABLE{ASSETS, {}, {}};

// A page far larger than any embedded one is a corrupt stream, not a page.
constexpr std::size_t MAX_ASSET_BYTES = 64u << 20;

}  // namespace

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

const EmbeddedAssetTable& embedded_assets() { return TABLE; }

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t in_left = stream.size();
  const std::uint8_t* in = stream.data();
  std::array<std::uint8_t, 4096> chunk;
  for (;;) {
    std::size_t out_left = chunk.size();
    std::uint8_t* next = chunk.data();
    BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &next, nullptr);
    out.insert(out.end(), chunk.data(), next);
    if (out.size() > MAX_ASSET_BYTES) return std::nullopt;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the asset is not what was embedded.
      if (in_left != 0) return std::nullopt;
      return out;
    }
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;  // error or truncated
  }
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetBox::load(std::string_view path) const {
  const EmbeddedAsset* asset = table_.find(path);
  if (!asset) return std::nullopt;
  return brotli_decompress(asset->brotli);
}

}  // namespace ctx
