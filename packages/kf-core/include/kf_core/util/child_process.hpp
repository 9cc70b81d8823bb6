#pragma once
// Child processes: starting a program with its standard output and error piped back to us,
// ending it together with everything it started, and collecting its exit status. Every
// child gets the broken-pipe signal at its default disposition, an empty signal mask and no
// descriptor of ours besides its three standard streams, whatever else in the process was
// opened without close-on-exec.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kf_core/util/unique_fd.hpp"

namespace kf_core::util {

// What the child's standard input reads: both give it end of file at once.
enum class ChildStdin {
  closed_pipe,  // a new pipe whose writing end we close at once
  null_device,  // /dev/null, opened for reading
};

struct SpawnOptions {
  // A program name without "/" is looked up on PATH; otherwise it is run as given.
  bool search_path = false;
  // The child leads a process group of its own, so that one signal reaches what it starts.
  bool own_process_group = false;
  // Nothing the child starts outlives it. The pid we get is then that of a keeper process
  // between us and the program: the program leads a process group of its own below the
  // keeper, and whatever it starts stays below the keeper (a child subreaper), also a
  // daemon that double-forks into a session of its own. When the program ends, the keeper
  // ends everything still below it, then ends as the program did (its exit code, or killed
  // by a signal). kill_process_tree on the keeper ends the whole tree at once. Should our
  // process die, the keeper ends the tree too; the thread that starts the child must then
  // live until the child is reaped (the keeper takes that thread's end for ours).
  bool keep_tree = false;
  ChildStdin stdin_source = ChildStdin::null_device;
  // The child's working directory; none: ours.
  std::optional<std::string> cwd = std::nullopt;
  // When set, the file behind this descriptor (an O_PATH one serves) is what runs, whatever
  // its name now leads to, and program is only the child's argv[0]. The child keeps it as
  // descriptor 3: a script's interpreter opens the script through it.
  std::optional<int> program_fd = std::nullopt;
};

struct ChildProcess {
  pid_t pid = -1;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

// Starts program with argv {program, args...} and our environment. Fails with the errno of
// the failed step (ENOENT: the program or the directory was not found; EINVAL: a NUL byte
// in the program, an argument or the directory).
std::expected<ChildProcess, int> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                             const SpawnOptions& options);

// SIGKILL to the child, to every process below it (also those that left its process group,
// found through their parents while the child still holds them) and to the process group it
// leads. The tree is stopped first so that nothing forks or moves away while it is looked
// at. Failures are ignored. Must only be called before the child is reaped.
void kill_process_tree(pid_t pid);

// Whether the child has ended, without reaping it (so its pid and process group stay ours
// and kill_process_tree remains safe). Waits up to the timeout (0: just looks).
[[nodiscard]] bool child_has_ended(pid_t pid, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

// Waits for the child and reaps it: its exit code (0 to 255), or none when a signal ended it
// or it could not be waited for.
[[nodiscard]] std::optional<int> wait_child(pid_t pid);

// What a program run to completion wrote.
struct ProcessOutput {
  // The exit code, or none when a signal ended the program.
  std::optional<int> exit_code;
  std::string stdout_bytes;
  std::string stderr_bytes;
  // The stream carried more than the cap: the bytes kept are only its beginning.
  bool stdout_over_cap = false;
  bool stderr_over_cap = false;
};

// Runs program (run as given, or the file behind program_fd as in SpawnOptions, in our
// working directory, standard input /dev/null) and
// waits, without a time limit, until it has exited and what it wrote has been read. Each
// stream keeps up to output_cap bytes; the rest is read and dropped so that the program
// never blocks on a full pipe. Something the program left running in the background that
// still holds its streams does not hold the wait up. Fails with the errno of the failed
// step when the program cannot be started.
std::expected<ProcessOutput, int> run_to_completion(const std::string& program, const std::vector<std::string>& args,
                                                    std::size_t output_cap,
                                                    std::optional<int> program_fd = std::nullopt);

}  // namespace kf_core::util
