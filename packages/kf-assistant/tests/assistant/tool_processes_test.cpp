// The set of running tools the application ends when it exits: real child processes,
// recorded, ended with what they started, and ended at once when recorded too late.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "kf_core/assistant/tool_processes.hpp"
#include "kf_core/util/child_process.hpp"
#include "kf_test/process.hpp"
#include "kf_test/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using kf_core::assistant::ToolProcesses;
namespace util = kf_core::util;

pid_t start_sleeper() {
  auto child = util::spawn_child("/bin/sh", {"-c", "sleep 60 & wait"}, util::SpawnOptions{.own_process_group = true});
  EXPECT_TRUE(child.has_value());
  return child ? child->pid : -1;
}

// The sleep the sleeper's shell started, once the shell has started it; -1 if it does not.
pid_t started_sleep(pid_t shell) {
  const std::string children = "/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children";
  pid_t child = -1;
  kf_test::wait_for([&] {
    std::ifstream in(children);
    pid_t pid = 0;
    if (!(in >> pid)) return false;
    child = pid;
    return true;
  }, 10s);
  return child;
}

// Whether the child ends (is ready to be reaped) within the time.
bool ends_within(pid_t pid, std::chrono::milliseconds timeout) { return util::child_has_ended(pid, timeout); }

TEST(ToolProcesses, KillAllEndsEveryRecordedToolAndLaterOnes) {
  ToolProcesses tools;
  const pid_t first = start_sleeper();
  const pid_t second = start_sleeper();
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  const pid_t started[] = {started_sleep(first), started_sleep(second)};
  ASSERT_GT(started[0], 0);
  ASSERT_GT(started[1], 0);
  {
    auto a = tools.track(first);
    auto b = tools.track(second);
    EXPECT_EQ(tools.size(), 2u);
    EXPECT_FALSE(ends_within(first, 200ms));

    tools.kill_all_and_close();
    EXPECT_TRUE(ends_within(first, 10s));
    EXPECT_TRUE(ends_within(second, 10s));
    EXPECT_TRUE(kf_test::all_gone_within(started, 10s)) << "a process a tool started outlived it";
    a.release();
    b.release();
  }
  EXPECT_EQ(tools.size(), 0u);
  EXPECT_EQ(util::wait_child(first), std::nullopt);  // ended by a signal
  EXPECT_EQ(util::wait_child(second), std::nullopt);

  // Recorded after the set was closed: ended at once.
  const pid_t late = start_sleeper();
  ASSERT_GT(late, 0);
  {
    auto entry = tools.track(late);
    EXPECT_TRUE(ends_within(late, 10s));
  }
  EXPECT_EQ(tools.size(), 0u);
  EXPECT_EQ(util::wait_child(late), std::nullopt);
}

TEST(ToolProcesses, AReleasedToolIsLeftAlone) {
  ToolProcesses tools;
  const pid_t pid = start_sleeper();
  ASSERT_GT(pid, 0);
  {
    auto entry = tools.track(pid);
  }
  tools.kill_all_and_close();
  EXPECT_FALSE(ends_within(pid, 300ms));
  util::kill_process_tree(pid);
  EXPECT_EQ(util::wait_child(pid), std::nullopt);
}

}  // namespace
