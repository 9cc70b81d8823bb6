#pragma once
// The application's command handler: the 29 commands by name, the thread each runs on, and
// the answer it gives.

#include <span>
#include <string_view>

#include "kf_webview/invoke.hpp"

namespace kelpforge_app_lib {

enum class Runs {
  Sync,    // on the thread that delivered the call (the main thread), answered before
           // returning: only for bodies that never wait on the disk, a store or the network
  Task,    // as a task on the framework's task pool, which answers the call itself
  // On its lane (CommandLanes), one call at a time in the order of delivery; the lane answers
  // the call through the same answer handle (or hands the rest of the call to a task).
  DeviceFactorLane,
  FilesLane,
  IdentityLane,  // the commands that load the device identity; as tasks without lanes
};

using CommandBody = void (*)(kf_webview::Invoke& call);

struct CommandSpec {
  std::string_view name;
  Runs runs;
  CommandBody body;                          // reads the arguments, runs the command and answers
  std::span<const std::string_view> args;  // the payload's arguments, in the order they are read
};

// The 29 commands.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive, whole-name match; nullptr for any other name.
[[nodiscard]] const CommandSpec* find_command(std::string_view name);

// Installed as the framework's command handler. Returns false (leaving the call unanswered)
// for a name that no command has; the bridge then answers "Command {} not found".
[[nodiscard]] bool dispatch_command(kf_webview::Invoke& call);

}  // namespace kelpforge_app_lib
