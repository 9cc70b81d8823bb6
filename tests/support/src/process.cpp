/*
 * Watches other processes from outside, by polling: whether they have ended, and which pids a text
 * file lists.
 */
#include "kf_test/process.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>

#include "kf_test/wait_for.hpp"

namespace kf_test {

bool process_gone(pid_t pid) {
  // Signal 0 only checks that the pid exists. A zombie still passes, so its state is read from
  // /proc as well.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may contain ")" itself, so the last one counts: in
  // "12 (a) b) Z 1" the state is two places after it.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool all_gone_within(std::span<const pid_t> pids, std::chrono::milliseconds deadline, std::chrono::milliseconds step) {
  return wait_for([&] { return std::all_of(pids.begin(), pids.end(), [](pid_t p) { return process_gone(p); }); },
                  deadline, step);
}

std::vector<pid_t> wait_for_pids(const std::filesystem::path& file, std::size_t count, std::chrono::milliseconds deadline) {
  std::vector<pid_t> pids;
  wait_for([&] {
    std::ifstream in(file);
    pids.clear();
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    // Each poll reads the whole file again, and only exactly `count` pids will do; otherwise the
    // result is empty.
    return pids.size() == count;
  }, deadline);
  return pids.size() == count ? pids : std::vector<pid_t>{};
}

std::string fake_agent_path() { return std::string(KF_SOURCE_DIR) + "/packages/kf-assistant/tests/assistant/data/fake-agent.sh"; }

}  // namespace kf_test
