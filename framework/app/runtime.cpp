// The async runtime: fixed workers for tasks, and a blocking pool that grows when it is busy.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "framework/app/runtime.h"

namespace fw::detail {
namespace {

using Job = std::move_only_function<void()>;

// Runs jobs on two sets of detached threads: Workers has a fixed number of them, while
// BlockingPool adds and ends threads with the load. A push queues the job under the pool's mutex
// and wakes one thread, which takes the oldest job and runs it through run_guarded with the mutex
// released. Exceptions stop there, since one leaving a thread's function would end the process.
void run_guarded(Job& job) {
  try {
    job();
  } catch (...) {
    std::fprintf(stderr, "task ended with an error: %s\n", describe_exception(std::current_exception()).c_str());
  }
}

class Workers {
 public:
  explicit Workers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) std::thread([this] { loop(); }).detach();
  }
  void push(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      run_guarded(job);
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
};

// A thread is added whenever a job arrives and none is idle; idle threads end after a while.
class BlockingPool {
 public:
  void push(Job job) {
    bool spawn = false;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      // With one idle thread and two queued jobs, 1 < 2 starts another thread.
      spawn = idle_ < jobs_.size();
    }
    if (spawn) {
      {
        std::lock_guard lock(mutex_);
        ++idle_;  // the new thread counts as idle until it takes a job
      }
      std::thread([this] { loop(); }).detach();
    }
    ready_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        // False means that ten seconds passed and the queue is still empty, so the thread gives up
        // its place in the idle count and ends.
        if (!ready_.wait_for(lock, std::chrono::seconds(10), [this] { return !jobs_.empty(); })) {
          --idle_;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
        --idle_;
      }
      run_guarded(job);
      // The lock is released at the end of this pass, before the next one takes the same mutex.
      std::lock_guard lock(mutex_);
      ++idle_;
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::size_t idle_ = 0;
};

Workers& workers() {
  static Workers* pool = new Workers(std::max(2u, std::thread::hardware_concurrency()));  // never destroyed
  return *pool;
}

BlockingPool& blocking_pool() {
  // Left alive on purpose, as detached threads may still use its mutex and queue while the process
  // exits.
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

}  // namespace

void spawn_task(std::move_only_function<void()> task) { workers().push(std::move(task)); }
void spawn_blocking(std::move_only_function<void()> job) { blocking_pool().push(std::move(job)); }

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace fw::detail
