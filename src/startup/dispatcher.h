// The handler of the shell's page commands: recognises a command by its exact name and runs it.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "framework/app/invoke.h"

namespace shell {

// A command body answers its call exactly once (`call.resolve` / `call.reject`).
using CommandBody = void (*)(fw::Invoke& call);

enum class Runs {
  Inline,  // to its end on the event-loop thread, before the dispatcher returns
  Task,    // moved into a task on the async runtime, which answers when it ends
};

struct CommandEntry {
  std::string_view name;
  Runs runs;
  CommandBody body;
  std::string_view base64_arg = {};  // an argument that the framework may decode as base64 bytes
};

// Every command the dispatcher knows, in the table's order.
std::span<const CommandEntry> command_table();

// The table entry of `name`, or none; compares whole names byte for byte, allocates nothing.
const CommandEntry* find_command(std::string_view name);

// Runs a recognised command (inline, or started as a task) and returns true; false, with the call
// untouched, for any other name.
bool command_dispatcher(fw::Invoke& call);

}  // namespace shell
