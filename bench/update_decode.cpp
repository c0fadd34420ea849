// The installer chunk decoder alone: 1 MiB of installer bytes in base64, as the page sends it.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "shell/update/base64.h"

namespace {

std::string encode(const std::string& bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(ALPHABET[(v >> s) & 63]);
  }
  if (i + 1 == bytes.size()) {
    const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    out += {ALPHABET[v >> 18], ALPHABET[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += {ALPHABET[v >> 18], ALPHABET[(v >> 12) & 63], ALPHABET[(v >> 6) & 63], '='};
  }
  return out;
}

std::string installer_bytes(std::size_t n) {
  std::mt19937_64 rng(42);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(rng());
  return bytes;
}

// Counts installer bytes, the goal's unit; the text is 4/3 as long. One run per kernel this
// processor has (0 scalar, 1 SSSE3, 2 AVX2); the shell uses the last.
void BM_DecodeChunk(benchmark::State& state) {
  const std::string text = encode(installer_bytes(1 << 20));
  const auto kernel = static_cast<shell::Base64Kernel>(state.range(0));
  for (auto _ : state) {
    auto out = shell::decode_base64(text, kernel);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_DecodeChunk)->Apply([](benchmark::internal::Benchmark* b) {
  for (const auto kernel : shell::base64_kernels()) b->Arg(static_cast<int>(kernel));
});

// Text wrapped at 76 columns, as a MIME encoder writes it: the slow path around every line end.
void BM_DecodeWrappedChunk(benchmark::State& state) {
  const std::string plain = encode(installer_bytes(1 << 20));
  std::string text;
  for (std::size_t i = 0; i < plain.size(); i += 76) text += plain.substr(i, 76) + "\r\n";
  for (auto _ : state) {
    auto out = shell::decode_base64(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_DecodeWrappedChunk);

}  // namespace

BENCHMARK_MAIN();
