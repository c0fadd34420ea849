// The async runtime: a fixed pool of workers for task commands and a growable pool for blocking
// jobs. Created on first use; safe to use from any thread.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <utility>

namespace fw {

// A task or job that ended by throwing; `text` is the exception's message.
struct JoinError {
  std::string text;
};

namespace detail {
void spawn_task(std::move_only_function<void()> task);
void spawn_blocking(std::move_only_function<void()> job);
std::string describe_exception(std::exception_ptr e);
}  // namespace detail

// Runs `task` on a worker thread. The caller keeps no handle; the task answers its own call.
// An exception escaping the task is caught and logged, never crossing into the runtime.
inline void spawn_async_command(std::move_only_function<void()> task) { detail::spawn_task(std::move(task)); }

// Runs `job` on the blocking pool, which grows when all its threads are busy, and then hands its
// result, or a join error when it threw, to `then` on a worker thread. No worker waits meanwhile,
// so a task "awaits" a blocking job by passing its continuation here.
template <class T>
void run_blocking_job(std::move_only_function<T()> job,
                      std::move_only_function<void(std::expected<T, JoinError>)> then) {
  detail::spawn_blocking([job = std::move(job), then = std::move(then)]() mutable {
    std::expected<T, JoinError> result = std::unexpected(JoinError{});
    try {
      if constexpr (std::is_void_v<T>) {
        job();
        result = {};
      } else {
        result = job();
      }
    } catch (...) {
      result = std::unexpected(JoinError{detail::describe_exception(std::current_exception())});
    }
    detail::spawn_task([then = std::move(then), result = std::move(result)]() mutable {
      then(std::move(result));
    });
  });
}

}  // namespace fw
