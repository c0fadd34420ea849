// The last-seen sign-out marker: raised only to a greater value, by exactly one of its callers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "shared_signin/last_seen.h"

namespace {

TEST(RaiseLastSeen, RaisesOnlyToAGreaterMarker) {
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t seen, marker;
    bool raised;
    std::int64_t after;
  };
  const Case cases[] = {
      {0, 1700000000000, true, 1700000000000},
      {5, 5, false, 5},
      {5, 3, false, 5},
      {5, 0, false, 5},  // a missing marker file reads 0 and never triggers
      {0, -1, false, 0},
      {-10, -5, true, -5},  // signed comparison
      {MAX - 1, MAX, true, MAX},
  };
  for (const auto& c : cases) {
    std::atomic<std::int64_t> seen{c.seen};
    EXPECT_EQ(signin::raise_last_seen(seen, c.marker), c.raised) << c.seen << " <- " << c.marker;
    EXPECT_EQ(seen.load(), c.after) << c.seen << " <- " << c.marker;
  }
}

// The watcher thread and the focus listener may check the same new marker at the same moment;
// only one of them may clear the data and reload.
TEST(RaiseLastSeen, ExactlyOneOfManyCallersRaisesToANewMarker) {
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 2000;
  std::atomic<std::int64_t> seen{0};
  std::vector<std::atomic<int>> raised(ROUNDS);
  std::barrier start_round(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < ROUNDS; ++round) {
        start_round.arrive_and_wait();
        if (signin::raise_last_seen(seen, round + 1)) raised[round].fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int round = 0; round < ROUNDS; ++round) ASSERT_EQ(raised[round].load(), 1) << "round " << round;
  EXPECT_EQ(seen.load(), ROUNDS);
}

// Sign-outs keep coming while the checks run: every thread raises ever greater values, interleaved
// with the others', and no check may see the value go down.
TEST(RaiseLastSeen, NeverLowersUnderConcurrentRaises) {
  constexpr int THREADS = 8;
  constexpr int PER_THREAD = 200000;
  std::atomic<std::int64_t> seen{0};
  std::atomic<int> lowered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      std::int64_t last = 0;
      for (std::int64_t i = 1; i <= PER_THREAD; ++i) {
        (void)signin::raise_last_seen(seen, i * THREADS + t);
        std::int64_t now = seen.load();
        if (now < last) lowered.fetch_add(1);
        last = now;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(lowered.load(), 0);
  EXPECT_EQ(seen.load(), std::int64_t{PER_THREAD} * THREADS + THREADS - 1);
}

}  // namespace
