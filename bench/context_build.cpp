// Building the application context, and one command access check against its table.
#include <benchmark/benchmark.h>

#include "context/app_context.h"
#include "velmo/build_settings.h"

namespace {

void BM_AppContext(benchmark::State& state) {
  for (auto _ : state) {
    ctx::ShellContext c = ctx::app_context(ctx::embedded_assets()).value();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_AppContext)->Unit(benchmark::kMicrosecond);

const ctx::ShellContext& context() {
  static const ctx::ShellContext c = ctx::app_context(ctx::embedded_assets()).value();
  return c;
}

// A local page in a window of one of the label patterns.
void BM_CheckLocal(benchmark::State& state) {
  const fw::AccessPolicy& access = *context().framework.access;
  const fw::CallOrigin origin{fw::CallOrigin::Kind::Local, ""};
  for (auto _ : state) benchmark::DoNotOptimize(access.allows("velmo_window_ctl", origin, "velmo-battle-3"));
}
BENCHMARK(BM_CheckLocal);

// The panel page in the main window: the page address is parsed once, two grants fit.
void BM_CheckPanel(benchmark::State& state) {
  const fw::AccessPolicy& access = *context().framework.access;
  const fw::CallOrigin origin{fw::CallOrigin::Kind::Remote, std::string(velmo::PANEL_URL)};
  for (auto _ : state) benchmark::DoNotOptimize(access.allows("plugin:window|inner_size", origin, "main"));
}
BENCHMARK(BM_CheckPanel);

// Two pages taking turns: every check parses its page address anew.
void BM_CheckAlternatingPages(benchmark::State& state) {
  const fw::AccessPolicy& access = *context().framework.access;
  const fw::CallOrigin a{fw::CallOrigin::Kind::Remote, std::string(velmo::PANEL_URL)};
  const fw::CallOrigin b{fw::CallOrigin::Kind::Remote, "https://" + std::string(velmo::SECOND_ORIGIN_HOST) + "/r"};
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    benchmark::DoNotOptimize(access.allows("plugin:window|inner_size", flip ? a : b, "main"));
  }
}
BENCHMARK(BM_CheckAlternatingPages);

// The same two pages as the framework hands them over: each document parsed once, when it committed.
void BM_CheckAlternatingCommittedPages(benchmark::State& state) {
  const fw::AccessPolicy& access = *context().framework.access;
  const std::string second = "https://" + std::string(velmo::SECOND_ORIGIN_HOST) + "/r";
  const fw::Url url_a = *fw::parse_url(velmo::PANEL_URL);
  const fw::Url url_b = *fw::parse_url(second);
  const fw::CallOrigin a{fw::CallOrigin::Kind::Remote, std::string(velmo::PANEL_URL), &url_a};
  const fw::CallOrigin b{fw::CallOrigin::Kind::Remote, second, &url_b};
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    benchmark::DoNotOptimize(access.allows("plugin:window|inner_size", flip ? a : b, "main"));
  }
}
BENCHMARK(BM_CheckAlternatingCommittedPages);

// A refused caller: the window label fits no pattern, so the address is never parsed.
void BM_CheckRefusedLabel(benchmark::State& state) {
  const fw::AccessPolicy& access = *context().framework.access;
  const fw::CallOrigin origin{fw::CallOrigin::Kind::Remote, std::string(velmo::PANEL_URL)};
  for (auto _ : state) benchmark::DoNotOptimize(access.allows("velmo_window_ctl", origin, "velmo-game"));
}
BENCHMARK(BM_CheckRefusedLabel);

}  // namespace

BENCHMARK_MAIN();
