#pragma once
// Polls a condition until it holds or a generous deadline passes: for tests that watch another
// thread or process reach a state. Tests assert on the result, never on how long it took.

#include <chrono>
#include <thread>

namespace kf_test {

template <typename Condition>
bool wait_for(Condition&& holds, std::chrono::milliseconds deadline = std::chrono::seconds(20),
              std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= until) return holds();
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace kf_test
