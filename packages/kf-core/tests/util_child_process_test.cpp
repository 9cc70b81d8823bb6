// Child processes, with real children: a program run to completion with its output capped,
// and a started child with the options a tool gets (search path, its own process group, a
// working directory), ended with everything it started.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "kf_core/util/child_process.hpp"

namespace kf_core::util {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kCap = 4 * 1024 * 1024;

// Everything the child writes on standard output until end of file.
std::string read_all(UniqueFd& fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return out;
  }
}

TEST(RunToCompletion, OutputIsCappedAndDrained) {
  auto ran = run_to_completion("/bin/sh", {"-c", "head -c 300000 /dev/zero; head -c 5000 /dev/zero >&2; exit 4"}, 1000);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->stdout_bytes, std::string(1000, '\0'));
  EXPECT_TRUE(ran->stdout_over_cap);
  EXPECT_EQ(ran->stderr_bytes.size(), 1000u);
  EXPECT_TRUE(ran->stderr_over_cap);
  EXPECT_EQ(ran->exit_code, 4);

  auto exact = run_to_completion("/bin/sh", {"-c", "head -c 1000 /dev/zero; head -c 999 /dev/zero >&2"}, 1000);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->stdout_bytes.size(), 1000u);
  EXPECT_FALSE(exact->stdout_over_cap);
  EXPECT_EQ(exact->stderr_bytes.size(), 999u);
  EXPECT_FALSE(exact->stderr_over_cap);
}

TEST(RunToCompletion, TheChildGetsOnlyTheStandardStreams) {
  // A descriptor of ours without close-on-exec must not reach the child.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  auto ran = run_to_completion("/bin/sh", {"-c", "ls /proc/$$/fd | tr '\\n' ' '"}, kCap);
  ::close(stray);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->stdout_bytes, "0 1 2 ");
  EXPECT_EQ(ran->exit_code, 0);
}

TEST(RunToCompletion, BrokenPipeIsAtItsDefaultInTheChild) {
  // The application ignores the signal; the child must not inherit that.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  auto ran = run_to_completion("/bin/sh", {"-c", "kill -s PIPE $$; echo survived"}, kCap);
  ::sigaction(SIGPIPE, &before, nullptr);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->exit_code, std::nullopt);
  EXPECT_EQ(ran->stdout_bytes, "");
}

TEST(RunToCompletion, StandardInputIsEmpty) {
  auto ran = run_to_completion("/bin/sh", {"-c", "wc -c"}, kCap);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->stdout_bytes, "0\n");
}

TEST(RunToCompletion, StartFailures) {
  EXPECT_EQ(run_to_completion("/nonexistent/helper", {}, kCap).error(), ENOENT);
  EXPECT_EQ(run_to_completion(std::string("/bin/sh\0x", 9), {}, kCap).error(), EINVAL);
}

TEST(RunToCompletion, FromADescriptorRunsTheFileItHoldsWhateverTheNameLeadsToNow) {
  const std::string dir = ::testing::TempDir() + "kf-run-fd-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string name = dir + "/program";
  const auto write_script = [](const std::string& path, std::string_view word) {
    const std::string text = "#!/bin/sh\necho " + std::string(word) + " \"$#$1\"\n";
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700));
    ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  write_script(name, "checked");
  UniqueFd held(::open(name.c_str(), O_PATH | O_CLOEXEC));
  ASSERT_TRUE(held);
  // The name is taken over by another program before the run.
  write_script(dir + "/other", "swapped");
  ASSERT_EQ(::rename((dir + "/other").c_str(), name.c_str()), 0);

  auto ran = run_to_completion(name, {"arg"}, kCap, held.get());
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(ran->stdout_bytes, "checked 1arg\n");
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(run_to_completion(name, {}, kCap, STDOUT_FILENO).error(), EBADF);
  (void)::unlink(name.c_str());
  (void)::rmdir(dir.c_str());
}

TEST(SpawnChild, ToolOptionsSearchPathOwnGroupDirectoryAndClosedInput) {
  const SpawnOptions options{.search_path = true,
                             .own_process_group = true,
                             .stdin_source = ChildStdin::closed_pipe,
                             .cwd = std::string("/proc")};
  auto child = spawn_child("sh", {"-c", "echo $$ $(cut -d' ' -f5 /proc/$$/stat); pwd; wc -c"}, options);
  ASSERT_TRUE(child.has_value());
  const std::string out = read_all(child->stdout_read);
  EXPECT_EQ(wait_child(child->pid), 0);
  const std::string pid_text = std::to_string(child->pid);
  // The shell leads its own process group: its pid twice.
  const auto first_line = out.substr(0, out.find('\n'));
  EXPECT_EQ(first_line.substr(0, first_line.find(' ')), pid_text) << out;
  EXPECT_EQ(first_line.substr(first_line.find(' ') + 1), pid_text) << out;
  EXPECT_NE(out.find("\n/proc\n0\n"), std::string::npos) << out;
}

TEST(SpawnChild, WithoutSearchPathABareNameIsNotFound) {
  EXPECT_EQ(spawn_child("sh", {"-c", "true"}, SpawnOptions{}).error(), ENOENT);
  EXPECT_EQ(spawn_child("/bin/sh", {}, SpawnOptions{.cwd = std::string("/nonexistent-dir")}).error(), ENOENT);
  EXPECT_EQ(spawn_child("/bin/sh", {}, SpawnOptions{.cwd = std::string("/\0x", 3)}).error(), EINVAL);
}

TEST(SpawnChild, KillProcessTreeEndsWhatTheChildStartedAlsoOutsideItsGroup) {
  // The grandchild moves to a group of its own; it is still found through its parent.
  auto child = spawn_child("/bin/sh", {"-c", "setsid sleep 60 & echo $!; wait"},
                           SpawnOptions{.own_process_group = true});
  ASSERT_TRUE(child.has_value());
  std::string line;
  char c = 0;
  while (::read(child->stdout_read.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  const pid_t grandchild = static_cast<pid_t>(std::atoi(line.c_str()));
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(child_has_ended(child->pid, 200ms));

  kill_process_tree(child->pid);
  EXPECT_TRUE(child_has_ended(child->pid, 10s));
  EXPECT_EQ(wait_child(child->pid), std::nullopt);  // ended by a signal
  // The grandchild was ours only through the shell; it is gone (or a zombie of init).
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    std::string state;  // empty: no such process
    if (FILE* f = std::fopen(("/proc/" + std::to_string(grandchild) + "/stat").c_str(), "r")) {
      char buf[512] = {};
      const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      const std::string stat(buf, n);
      const auto close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size()) state = stat.substr(close + 2, 1);
    }
    gone = state.empty() || state == "Z" || state == "X";
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace kf_core::util
