// The page message reader on the largest message a page sends: an installer chunk's arguments,
// 1 MiB of installer bytes in base64.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "framework/app/json_text.h"

namespace {

void BM_ParseChunkArguments(benchmark::State& state) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(5);
  std::string text = "{\"data\":\"";
  for (std::size_t i = 0; i < (std::size_t{1} << 20) / 3 * 4; ++i) text += ALPHABET[rng() % 64];
  text += "\"}";
  for (auto _ : state) {
    auto parsed = fw::parse_json_text(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseChunkArguments);

}  // namespace

BENCHMARK_MAIN();
