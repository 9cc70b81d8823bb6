#pragma once
// Runs a child process, feeds it standard input and collects its standard output, all
// under one deadline; the child is killed when the deadline passes.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace pq_crypto_test {

struct ChildResult {
  int exit_status = -1;  // exit code, or -1 when it ended by a signal
  std::string out;
};

// argv[0] is looked up on the search path.
std::expected<ChildResult, std::string> run_child(const std::vector<std::string>& argv, const std::string& input,
                                                  std::chrono::milliseconds deadline);

// The Node peers directory: KF_TEST_PEERS_DIR, else <source>/tests/peers.
std::string peers_dir();

}  // namespace pq_crypto_test
