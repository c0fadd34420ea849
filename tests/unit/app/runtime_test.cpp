// The async runtime: blocking jobs hand their result or a join error to the continuation, and the
// blocking pool grows instead of deadlocking when its jobs wait for each other.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <stdexcept>

#include "framework/app/runtime.h"

namespace {

TEST(Runtime, BlockingJobResultReachesContinuation) {
  std::promise<std::expected<int, fw::JoinError>> done;
  fw::run_blocking_job<int>([] { return 42; }, [&](std::expected<int, fw::JoinError> r) { done.set_value(std::move(r)); });
  auto result = done.get_future().get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
}

TEST(Runtime, ThrowingJobGivesJoinErrorWithItsText) {
  std::promise<std::expected<void, fw::JoinError>> done;
  fw::run_blocking_job<void>([] { throw std::runtime_error("disk on fire"); },
                             [&](std::expected<void, fw::JoinError> r) { done.set_value(std::move(r)); });
  auto result = done.get_future().get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "disk on fire");
}

TEST(Runtime, BlockingPoolGrowsForJobsThatWaitOnEachOther) {
  // 32 jobs that only finish once all 32 run at the same time: a fixed pool would hang here.
  constexpr int JOBS = 32;
  std::latch all_running(JOBS);
  std::latch finished(JOBS);
  for (int i = 0; i < JOBS; ++i)
    fw::run_blocking_job<void>([&] { all_running.arrive_and_wait(); },
                               [&](std::expected<void, fw::JoinError>) { finished.count_down(); });
  finished.wait();
}

TEST(Runtime, TasksRunOffTheCallingThreadAndSurviveAThrowingTask) {
  fw::spawn_async_command([] { throw std::runtime_error("task failed"); });
  std::promise<bool> ran;
  const auto caller = std::this_thread::get_id();
  fw::spawn_async_command([&] { ran.set_value(std::this_thread::get_id() != caller); });
  EXPECT_TRUE(ran.get_future().get());
}

}  // namespace
