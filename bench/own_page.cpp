// The own-page check of a call from the panel: the caller's document and the panel address come
// parsed, so a check is two comparisons of short texts.
#include <benchmark/benchmark.h>

#include "shell/gate/own_page.h"
#include "velmo/build_settings.h"

namespace {

void BM_OwnPageRule(benchmark::State& state) {
  const fw::Url document = *fw::parse_url("https://app.velmo.test/app/kdx?standalone=1&sv=1.0.0.2");
  for (auto _ : state) benchmark::DoNotOptimize(shell::panel_page_rule("main", &document, shell::panel_address()));
}
BENCHMARK(BM_OwnPageRule);

// What each check paid when both addresses were parsed on every call.
void BM_ParseBothAddresses(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(fw::parse_url(velmo::PANEL_URL));
    benchmark::DoNotOptimize(fw::parse_url("https://app.velmo.test/app/kdx?standalone=1&sv=1.0.0.2"));
  }
}
BENCHMARK(BM_ParseBothAddresses);

}  // namespace

BENCHMARK_MAIN();
