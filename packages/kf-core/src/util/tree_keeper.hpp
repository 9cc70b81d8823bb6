#pragma once
// The keeper of a child's process tree (see SpawnOptions::keep_tree): a small process of
// ours between us and the program, whose only job is to end everything the program started.

#include <sys/types.h>

#include <expected>

namespace kf_core::util::detail {

// What the keeper starts. Every pointer stays valid until start_keeper returns; nothing is
// allocated after the fork.
struct KeeperLaunch {
  const char* program;
  char* const* argv;
  char* const* envp;
  bool search_path;  // a program name without "/" is looked up on PATH
  const char* cwd;   // the program's working directory; nullptr: ours
  int stdin_fd;      // become the program's standard streams
  int stdout_fd;
  int stderr_fd;
};

// Starts the keeper, which starts the program and reports whether it could be run: the
// keeper's pid, or the errno of the failed step (then the keeper is reaped already).
std::expected<pid_t, int> start_keeper(const KeeperLaunch& launch);

}  // namespace kf_core::util::detail
