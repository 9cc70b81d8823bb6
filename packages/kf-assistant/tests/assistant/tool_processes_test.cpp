// The set of running tools the application ends when it exits: real child processes,
// recorded, ended with what they started, and ended at once when recorded too late.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kf_core/assistant/tool_processes.hpp"
#include "kf_core/util/child_process.hpp"

namespace {

using namespace std::chrono_literals;
using kf_core::assistant::ToolProcesses;
namespace util = kf_core::util;

pid_t start_sleeper() {
  auto child = util::spawn_child("/bin/sh", {"-c", "sleep 60 & wait"}, util::SpawnOptions{.own_process_group = true});
  EXPECT_TRUE(child.has_value());
  return child ? child->pid : -1;
}

// Whether the child ends (is ready to be reaped) within the time.
bool ends_within(pid_t pid, std::chrono::milliseconds timeout) { return util::child_has_ended(pid, timeout); }

TEST(ToolProcesses, KillAllEndsEveryRecordedToolAndLaterOnes) {
  ToolProcesses tools;
  const pid_t first = start_sleeper();
  const pid_t second = start_sleeper();
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  {
    auto a = tools.track(first);
    auto b = tools.track(second);
    EXPECT_EQ(tools.size(), 2u);
    EXPECT_FALSE(ends_within(first, 200ms));

    tools.kill_all_and_close();
    EXPECT_TRUE(ends_within(first, 10s));
    EXPECT_TRUE(ends_within(second, 10s));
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
