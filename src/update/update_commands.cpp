// The three self-update page commands over the download slot in the application's managed state.
#include "shell/update/update_commands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "shell/update/base64.h"
#include "shell/update/update.h"
#include "velmo/build_settings.h"

namespace shell {
namespace {

constexpr std::string_view NO_SLOT = "update slot not registered";
constexpr auto EXIT_DELAY = std::chrono::milliseconds(900);

std::shared_ptr<UpdateSlot> slot_of(fw::Invoke& call) {
  auto slot = call.app().state<UpdateSlot>();
  if (!slot) call.reject(std::string(NO_SLOT));
  return slot;
}

}  // namespace

void velmo_update_begin(fw::Invoke& call) {
  auto filename = call.arg<std::string>("filename");
  if (!filename) return call.reject(filename.error());
  auto total = call.optional_arg<std::uint64_t>("total");
  if (!total) return call.reject(total.error());
  auto signature = call.optional_arg<std::string>("signature");
  if (!signature) return call.reject(signature.error());
  auto slot = slot_of(call);
  if (!slot) return;
  const UpdateBeginArgs args{.filename = std::move(*filename), .total = total->value_or(0), .signature = std::move(*signature)};
  auto path = begin_update(*slot, args, system_temp_dir());
  if (!path) return call.reject(path.error());
  call.resolve(path_text(*path));
}

void velmo_update_chunk(fw::Invoke& call) {
  // Decoded on the way in where the engine could: the bytes the text would have given.
  if (const std::string* bytes = call.base64_bytes("data")) {
    auto slot = slot_of(call);
    if (!slot) return;
    auto progress = append_update_bytes(*slot, *bytes);
    if (!progress) return call.reject(progress.error());
    (void)call.app().emit_page_event_json(std::string(UPDATE_PROGRESS_EVENT), update_progress_json(*progress));
    return call.resolve(progress->received);
  }
  // A chunk is the largest value any command receives: it is read in place, not copied out.
  const auto found = call.args().find("data");
  if (found == call.args().end() || !found->is_string()) {
    // Missing, null or not a string: the framework's getter words the argument error.
    auto data = call.arg<std::string>("data");
    return call.reject(data ? std::string(BAD_BASE64) : data.error());
  }
  const std::string& data = found->get_ref<const std::string&>();
  auto slot = slot_of(call);
  if (!slot) return;
  auto progress = append_update_chunk(*slot, data);
  if (!progress) return call.reject(progress.error());
  // As text: the page gets the members in the order received, total, percent.
  (void)call.app().emit_page_event_json(std::string(UPDATE_PROGRESS_EVENT), update_progress_json(*progress));
  call.resolve(progress->received);
}

void velmo_update_install(fw::Invoke& call) {
  auto slot = slot_of(call);
  if (!slot) return;
  auto path = start_update_installer(*slot, velmo::UPDATE_PUBLIC_KEY);
  if (!path) return call.reject(path.error());
  fw::Application* app = &call.app();
  try {
    std::thread([app] { update_exit_thread(*app); }).detach();
  } catch (const std::system_error&) {
    // The installer is already running and expects this copy to go away: leave at once.
    app->request_exit(0);
  }
  call.resolve(path_text(*path));
}

void update_exit_thread(fw::Application& app) {
  std::this_thread::sleep_for(EXIT_DELAY);
  if (app.post_to_event_loop([&app] { app.request_exit(0); })) return;
  // The event loop is gone, so nobody else will end the process.
  app.cleanup_before_exit();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace shell
