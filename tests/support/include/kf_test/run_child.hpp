#pragma once
// Runs a child process, feeds it standard input and collects its standard output, all
// under one deadline; the child is killed when the deadline passes.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace kf_test {

struct ChildResult {
  int exit_status = -1;  // exit code, or -1 when it ended by a signal
  std::string out;
};

// argv[0] is looked up on the search path. The child's standard error stays the test's.
std::expected<ChildResult, std::string> run_child(const std::vector<std::string>& argv, const std::string& input,
                                                  std::chrono::milliseconds deadline);

}  // namespace kf_test
