#pragma once
// Starting a tool as a child process with piped standard streams, ending it, and
// collecting its exit status.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kf_core/util/unique_fd.hpp"

namespace kf_core::assistant::detail {

using util::UniqueFd;

struct ChildProcess {
  pid_t pid = -1;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

// Starts bin (a path, or a bare name looked up on PATH) with argv {bin, args...}, the
// environment unchanged, the working directory cwd when given. Standard input, output and
// error are new pipes; the parent's end of standard input is closed at once. The child
// gets SIGPIPE at its default disposition, an empty signal mask, its own process group
// and no descriptor of ours besides its three streams. Fails with the errno of the
// failed step (ENOENT: the program or the directory was not found).
std::expected<ChildProcess, int> spawn_child(const std::string& bin, const std::vector<std::string>& args,
                                             const std::optional<std::string>& cwd);

// SIGKILL to the child, to every process below it (also those that left its process
// group, found through their parents while the child still holds them) and to its
// process group. The tree is stopped first so that nothing forks or moves away while it
// is looked at. Failures are ignored. Must only be called before the child is reaped.
void kill_child(pid_t pid);

// Whether the child has ended, without reaping it (so its pid and process group stay
// ours and kill_child remains safe). Waits up to the timeout (0: just looks).
bool child_has_ended(pid_t pid, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

// Waits for the child and reaps it: its exit status (0 to 255), or -1 when it was ended
// by a signal or could not be waited for.
int wait_child(pid_t pid);

}  // namespace kf_core::assistant::detail
