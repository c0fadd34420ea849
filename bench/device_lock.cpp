// The device lock: an uncontended acquire and release, and eight processes contending for it.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "shared_signin/lock.h"

namespace {

using namespace std::chrono_literals;

// Returns a path that does not exist: leftovers are removed and nothing is created here. The
// process id in the parent directory keeps concurrent runs apart, and each benchmark deletes that
// parent when it ends.
std::filesystem::path fresh_dir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("kdx-bench-" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(dir);
  return dir;
}

void BM_UncontendedAcquireRelease(benchmark::State& state) {
  auto dir = fresh_dir("uncontended");
  for (auto _ : state) {
    // The result lives for one pass of the loop, so its destruction is the release half of the
    // timed pair.
    auto lock = signin::acquire_device_lock(dir, 3000ms);
    if (!lock) state.SkipWithError("the lock was not obtained");
  }
  std::filesystem::remove_all(dir.parent_path());
}
BENCHMARK(BM_UncontendedAcquireRelease)->Unit(benchmark::kMicrosecond);

// Placed in a shared mapping, so what the forked children add reaches the parent; in ordinary
// memory each child would change its own copy.
struct Shared {
  std::atomic<long> cycles;
  std::atomic<long> timeouts;
  std::atomic<long> longest_wait_us;
};

// Eight processes, each taking and releasing the lock in a loop: how many cycles a second the
// lock serves, and the longest any one process waited for it.
void BM_EightProcessContention(benchmark::State& state) {
  constexpr int processes = 8;
  const int cycles_each = static_cast<int>(state.range(0));
  auto* shared = static_cast<Shared*>(::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                                             MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (shared) Shared{};
  auto dir = fresh_dir("contended");
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int p = 0; p < processes; ++p) {
      if (::fork() != 0) continue;
      for (int c = 0; c < cycles_each; ++c) {
        auto asked = std::chrono::steady_clock::now();
        auto lock = signin::acquire_device_lock(dir, 3000ms);
        auto waited = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked).count();
        long seen = shared->longest_wait_us.load();
        // Raises the shared maximum without a lock. A failed exchange reloads seen: with waited
        // 900 and seen 700, if another process stores 1000 first, seen becomes 1000 and the loop
        // ends.
        while (waited > seen && !shared->longest_wait_us.compare_exchange_weak(seen, waited)) {}
        if (lock) {
          ++shared->cycles;
        } else {
          ++shared->timeouts;
        }
      }
      // Leaves without destructors or exit handlers, so a child never runs the parent's cleanup or
      // the benchmark's reporting.
      std::_Exit(0);
    }
    for (int p = 0; p < processes; ++p) ::wait(nullptr);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["cycles_per_second"] = static_cast<double>(shared->cycles.load()) / seconds;
  state.counters["longest_wait_ms"] = static_cast<double>(shared->longest_wait_us.load()) / 1000.0;
  state.counters["timeouts"] = static_cast<double>(shared->timeouts.load());
  ::munmap(shared, sizeof(Shared));
  std::filesystem::remove_all(dir.parent_path());
}
// One iteration is 8 x 50 = 400 lock attempts. Real time is used because the work happens in the
// children.
BENCHMARK(BM_EightProcessContention)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
