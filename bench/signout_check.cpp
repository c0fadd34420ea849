// The sign-out watch's own cost per check, without the window: reading the marker file and the
// compare-and-raise, for an unchanged marker (the usual case every 1.5 s) and a missing one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shared_signin/last_seen.h"
#include "shared_signin/marker.h"

namespace {

std::filesystem::path bench_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("kdx-bench-watch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Argument 1: the marker file holds the value already seen; 0: there is no marker file.
void BM_CheckMarker(benchmark::State& state) {
  auto dir = bench_dir();
  constexpr std::int64_t SEEN = 1767225600000;
  if (state.range(0)) std::ofstream(dir / signin::MARKER_FILE_NAME) << SEEN << "\n";
  std::atomic<std::int64_t> seen{state.range(0) ? SEEN : 0};
  for (auto _ : state) {
    bool raised = signin::raise_last_seen(seen, signin::read_signed_out_at(dir));
    benchmark::DoNotOptimize(raised);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CheckMarker)->ArgName("unchanged_marker")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
