// Template part of the framework's private core.
#pragma once

#include <future>

namespace fw {

template <class T>
std::expected<T, std::string> ask_loop(Application& app, std::move_only_function<std::expected<T, std::string>()> fn) {
  if (app.on_event_loop_thread()) return fn();
  auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
  auto future = promise->get_future();
  bool queued = app.post_to_event_loop([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
  if (!queued) return std::unexpected(std::string(EVENT_LOOP_GONE));
  try {
    return future.get();
  } catch (const std::future_error&) {  // dropped unrun: the loop ended first
    return std::unexpected(std::string(EVENT_LOOP_GONE));
  }
}

}  // namespace fw
