// Start-up: the command-line modes, the WebKit defaults, the context on its own thread, the framework.
#include "shell/startup/shell_main.h"

#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "framework/app/application.h"
#include "framework/app/text.h"
#include "shared_signin/sso.h"
#include "shell/gate/panel_address.h"
#include "shell/startup/args.h"
#include "shell/startup/dispatcher.h"
#include "shell/startup/headless.h"
#include "shell/startup/locale.h"
#include "shell/startup/setup.h"
#include "velmo/build_settings.h"

namespace shell {

namespace {

constexpr std::string_view RUN_FAILED = "error while running velmo desktop shell: {}";
constexpr std::string_view CONTEXT_FAILED = "the generated application context failed during its creation: {}";
constexpr std::string_view THREAD_FAILED = "failed to create the context-creation thread with an 8 MiB stack: {}";
constexpr std::size_t CONTEXT_THREAD_STACK = 8'388'608;

// Each is set to "1" only when absent: a value the user gave, even an empty one, is kept.
constexpr const char* WEBKIT_DEFAULTS[] = {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"};

struct ContextJob {
  std::optional<ctx::ShellContext> context;
  std::string error;
};

void* context_creation_thread(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  try {
    auto built = ctx::app_context(ctx::embedded_assets());
    if (built)
      job.context = std::move(*built);
    else
      job.error = std::move(built.error());
  } catch (const std::exception& e) {  // only running out of memory throws here
    job.error = e.what();
  }
  return nullptr;
}

// Builds the context on a thread of its own with a large stack, and waits for it.
std::expected<ctx::ShellContext, ShellStop> build_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (int rc = pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK); rc != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected(ShellStop{fw::fill(THREAD_FAILED, {std::strerror(rc)})});
  }
  ContextJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_creation_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(ShellStop{fw::fill(THREAD_FAILED, {std::strerror(rc)})});
  pthread_join(thread, nullptr);
  if (!job.context) return std::unexpected(ShellStop{fw::fill(CONTEXT_FAILED, {job.error})});
  return std::move(*job.context);
}

// Returns only with the reason the shell stops: a headless mode or the framework's run ends the
// process otherwise.
ShellStop run_shell(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (auto valid = check_args_utf8(args); !valid) return ShellStop{std::move(valid.error())};
  switch (start_mode(args)) {
    case StartMode::SigninState: return ShellStop{signin_state_mode()};
    case StartMode::Signout: return ShellStop{signout_mode()};
    case StartMode::Window: break;
  }

  for (const char* name : WEBKIT_DEFAULTS)
    if (!std::getenv(name)) setenv(name, "1", 0);

  ShellStartup startup;
  startup.start_url = choose_start_url(args, velmo::PANEL_URL, panel_address());
  args.clear();
  startup.title = window_title_for_locale();

  auto context = build_context();
  if (!context) return std::move(context.error());

  fw::Builder builder(std::move(context->framework));
  for (const auto& entry : command_table())
    if (!entry.base64_arg.empty()) builder.base64_argument(std::string(entry.name), std::string(entry.base64_arg));
  auto app = builder.invoke_handler(command_dispatcher)
                 .setup([startup = std::move(startup)](fw::Application& a) mutable -> std::expected<void, std::string> {
                   auto done = setup_shell(a, std::move(startup));
                   if (done) return {};
                   // The framework's run never returns, so a stop that setup decides leaves it
                   // this way, to be handed on like every other stop.
                   if (done.error().kind == SetupError::Kind::Stop) throw ShellStop{std::move(done.error().text)};
                   return std::unexpected(std::move(done.error().text));
                 })
                 .build();
  if (!app) return ShellStop{fw::fill(RUN_FAILED, {app.error().text})};
  fw::run_application(**app);
}

}  // namespace

ShellStop shell_main(int argc, char** argv) {
  try {
    return run_shell(argc, argv);
  } catch (ShellStop& stop) {
    return std::move(stop);
  }
}

}  // namespace shell
