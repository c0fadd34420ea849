// The table of the shell's page commands, and the name matching over it.
#include "shell/startup/dispatcher.h"

#include <algorithm>
#include <cstring>

#include "framework/app/runtime.h"
#include "shell/gate/gate_commands.h"
#include "shell/signin/commands.h"
#include "shell/speech/speech.h"
#include "shell/update/update_commands.h"
#include "shell/windows/second_instance.h"
#include "shell/windows/window_commands.h"

namespace shell {
namespace {

// One line per command.
constexpr CommandEntry COMMANDS[] = {
    {"tts_stop", Runs::Inline, tts_stop_command},
    {"tts_speak", Runs::Inline, tts_speak_command},
    {"tts_available", Runs::Inline, tts_available_command},
    {"velmo_gate_open", Runs::Inline, velmo_gate_open},
    {"velmo_gate_show", Runs::Inline, velmo_gate_open},
    {"velmo_app_ready", Runs::Inline, velmo_app_ready},
    {"velmo_window_ctl", Runs::Task, velmo_window_ctl},
    {"velmo_open_window", Runs::Task, velmo_open_window},
    {"velmo_signin_mint", Runs::Task, velmo_signin_mint},
    {"velmo_update_begin", Runs::Inline, velmo_update_begin},
    {"velmo_update_chunk", Runs::Inline, velmo_update_chunk, "data"},
    {"velmo_signin_share", Runs::Task, velmo_signin_share},
    {"velmo_signin_state", Runs::Inline, velmo_signin_state},
    {"velmo_signin_forget", Runs::Task, velmo_signin_forget},
    {"velmo_update_install", Runs::Inline, velmo_update_install},
    {"velmo_open_app_window", Runs::Inline, velmo_open_app_window},
    {"velmo_signin_forget_here", Runs::Task, velmo_signin_forget_here},
};

// The framework decodes a base64 argument on the event-loop thread as the call arrives.
static_assert(std::ranges::all_of(COMMANDS, [](const CommandEntry& e) { return e.base64_arg.empty() || e.runs == Runs::Inline; }),
              "only an inline command reads an argument as base64 bytes");

constexpr std::size_t MAX_NAME = 24;
constexpr std::size_t COMMAND_COUNT = std::size(COMMANDS);

// The table ordered by name length, and where each length starts in it: recognising a name costs
// one length lookup and a few comparisons of equal-length names.
struct ByLength {
  std::array<CommandEntry, COMMAND_COUNT> entries{};
  std::array<std::size_t, MAX_NAME + 2> first{};
};

constexpr ByLength by_length() {
  ByLength t;
  std::size_t n = 0;
  for (std::size_t len = 0; len <= MAX_NAME; ++len) {
    t.first[len] = n;
    for (const auto& e : COMMANDS)
      if (e.name.size() == len) t.entries[n++] = e;
  }
  t.first[MAX_NAME + 1] = n;
  return t;
}

constexpr ByLength BY_LENGTH = by_length();
static_assert(BY_LENGTH.first[MAX_NAME + 1] == COMMAND_COUNT, "every command name is 24 bytes or shorter");

}  // namespace

std::span<const CommandEntry> command_table() { return COMMANDS; }

const CommandEntry* find_command(std::string_view name) {
  const std::size_t len = name.size();
  if (len > MAX_NAME) return nullptr;
  for (std::size_t i = BY_LENGTH.first[len]; i < BY_LENGTH.first[len + 1]; ++i)
    if (std::memcmp(BY_LENGTH.entries[i].name.data(), name.data(), len) == 0) return &BY_LENGTH.entries[i];
  return nullptr;
}

bool command_dispatcher(fw::Invoke& call) {
  const CommandEntry* entry = find_command(call.command());
  if (!entry) return false;
  if (entry->runs == Runs::Inline) {
    entry->body(call);
  } else {
    fw::spawn_async_command([body = entry->body, call = std::move(call)]() mutable { body(call); });
  }
  return true;
}

}  // namespace shell
