#pragma once
// Processes the tests did not start themselves: whether they have ended, the pids a tool
// writes down, and the fake AI tool the relay tests run.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kf_test {

// True once the process is gone, or only left as a zombie that nobody has reaped yet.
bool process_gone(pid_t pid);

// True once every one of the processes is gone, within the deadline.
bool all_gone_within(std::span<const pid_t> pids, std::chrono::milliseconds deadline,
                     std::chrono::milliseconds step = std::chrono::milliseconds(10));

// The pids written to the file, once it holds `count` of them; empty when it does not
// within the deadline.
std::vector<pid_t> wait_for_pids(const std::filesystem::path& file, std::size_t count,
                                 std::chrono::milliseconds deadline = std::chrono::seconds(15));

// The fake AI tool of the relay tests (a shell script; its prompt says what it does).
std::string fake_agent_path();

}  // namespace kf_test
