#pragma once
// Running a helper program to completion: one argument vector, the application's own
// environment and working directory, standard input empty, standard output and standard
// error captured (each up to a cap; the rest is read and dropped so the helper never
// blocks on a full pipe, and the stream is marked as over the cap). The child starts with the broken-pipe signal at its default
// disposition and inherits no descriptor of ours but the three standard streams.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kelpforge_app_lib::rdp::commands {

struct HelperOutput {
  // The exit code, or none when a signal ended the helper.
  std::optional<int> exit_code;
  std::string stdout_bytes;
  std::string stderr_bytes;
  // The stream carried more than the cap: the bytes kept are only its beginning.
  bool stdout_over_cap = false;
  bool stderr_over_cap = false;
};

// Bytes kept of each output stream.
inline constexpr std::size_t kHelperOutputCap = 4 * 1024 * 1024;

// Starts program (an absolute path, run as is; argv[0] is the program path) with args and
// waits, without a time limit, until it has exited and both streams are at end of file.
// Fails with the system error number when the helper cannot be started.
std::expected<HelperOutput, int> run_helper_process(const std::string& program, const std::vector<std::string>& args,
                                                    std::size_t output_cap = kHelperOutputCap);

}  // namespace kelpforge_app_lib::rdp::commands
