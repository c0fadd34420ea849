// Cost of parsing the addresses the shell checks on every own-page and same-host decision.
#include <benchmark/benchmark.h>

#include "framework/url/url.h"

namespace {

void parse_absolute(benchmark::State& state, const char* input) {
  for (auto _ : state) {
    auto url = fw::parse_url(input);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK_CAPTURE(parse_absolute, panel, "https://app.velmo.test/app/kdx?standalone=1&sv=1.0.0.2");
// The bytes c3 bc are the UTF-8 form of u with an umlaut. The c after them is spelled \x63 because
// a plain c is a hex digit and would be read into the \xbc escape.
BENCHMARK_CAPTURE(parse_absolute, idna_host, "https://b\xc3\xbc\x63her.velmo.test/a/b");
BENCHMARK_CAPTURE(parse_absolute, ipv6_host, "http://[2001:db8::1]:8080/x?y#z");

void parse_relative(benchmark::State& state) {
  // Parsed outside the loop, so only the relative parse is timed.
  auto base = fw::parse_url("https://app.velmo.test/app/kdx/a/b?q");
  for (auto _ : state) {
    // Resolves to /app/kdx/c/d?e#f on the base's host.
    auto url = fw::parse_url("../c/./d?e#f", &*base);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(parse_relative);

void serialize(benchmark::State& state) {
  auto url = fw::parse_url("https://u:p@app.velmo.test:8443/app/kdx?standalone=1#x");
  for (auto _ : state) benchmark::DoNotOptimize(url->serialize());
}
BENCHMARK(serialize);

}  // namespace

BENCHMARK_MAIN();
