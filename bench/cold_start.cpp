// Cold start of a desktop program under the current display: launches the command, times
// the moment it prints "ready" on standard output, then reads the resident memory of the
// program and every process it started (the web engine runs in helper processes), and ends
// the process group. Repeats and reports the median, like a timed command.
//
//   bench_gtk_cold_start [--runs N] -- <command> [args...] [-- <command> [args...]]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The fields hold the time from just before the fork to the output that completes "ready", and the
// summed memory of the process tree in KiB.
struct Sample {
  double ms = 0;
  long rss_kib = 0;
};

// Maps each process id to its parent's id from one pass over /proc. A process that ends during the
// pass has no readable stat line and is left out.
std::map<int, int> parents() {
  std::map<int, int> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name sits in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last one: "42 (a) b) S 7" leaves "S 7", state S and parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    out[pid] = ppid;
  }
  closedir(proc);
  return out;
}

long rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // atol skips the padding and stops at the unit, so "VmRSS:  2048 kB" gives 2048. A process
    // that has ended, or has no such line, counts as 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

long tree_rss_kib(int root) {
  const auto tree = parents();
  std::set<int> members{root};
  // The map is ordered by pid, not by ancestry, so passes repeat until one adds nothing. With root
  // 40, 90 a child of 40 and 50 a child of 90, the first pass adds 90 and the second adds 50.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : tree) {
      if (members.count(ppid) && !members.count(pid)) grew = members.insert(pid).second;
    }
  }
  long total = 0;
  for (int pid : members) total += rss_kib(pid);
  return total;
}

// Returns nullopt when the pipe or fork fails, the output ends before "ready", or the deadline
// passes.
std::optional<Sample> run_once(const std::vector<std::string>& command, double settle_ms) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Parent and child both set the group, so it exists whichever runs first, before the kill by
  // group below.
  setpgid(pid, pid);
  // While the parent held this write end, read would never report end of file after the program
  // exits.
  close(out[1]);
  std::string seen;
  std::optional<Sample> sample;
  const auto deadline = start + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // The 100 ms limit brings a silent program back to the deadline check.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    // Output accumulates because "ready" may arrive split over two reads.
    seen.append(buf, static_cast<std::size_t>(n));
    if (seen.find("ready") != std::string::npos) {
      Sample s;
      s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      usleep(static_cast<useconds_t>(settle_ms * 1000));  // let the page settle before reading memory
      s.rss_kib = tree_rss_kib(pid);
      sample = s;
      break;
    }
  }
  // The negative id signals the whole group, helpers included. The leader is reaped only after the
  // second signal, so its id cannot be reused in between.
  kill(-pid, SIGTERM);
  usleep(200000);
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  return sample;
}

// Takes a copy to sort; 1, 2, 3, 10 gives 2.5, and an empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  std::vector<std::vector<std::string>> commands;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--") == 0) {
      // Each "--" opens a new command: "--runs 5 -- a b -- c" gives 5 runs of "a b" and of "c".
      commands.emplace_back();
    } else if (!commands.empty()) {
      commands.back().push_back(argv[i]);
    }
  }
  if (commands.empty() || commands.front().empty()) {
    std::fprintf(stderr, "usage: %s [--runs N] -- <command...> [-- <command...>]\n", argv[0]);
    return 2;
  }
  int status = 0;
  std::vector<std::pair<double, double>> medians;  // cold start ms, resident MiB; per command
  for (const auto& command : commands) {
    std::vector<double> ms, rss;
    for (int r = 0; r < runs; ++r) {
      auto s = run_once(command, 500);
      if (!s) {
        std::fprintf(stderr, "%s: no \"ready\" within 60 s\n", command.front().c_str());
        status = 1;
        break;
      }
      ms.push_back(s->ms);
      rss.push_back(static_cast<double>(s->rss_kib));
    }
    std::printf("%-40s cold start median %.1f ms (min %.1f, max %.1f, %zu runs), resident memory median %.1f MiB\n",
                command.front().c_str(), median(ms), ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()),
                ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()), ms.size(), median(rss) / 1024.0);
    // Pushed even after a failed run, so that indexes match those of the commands.
    medians.emplace_back(median(ms), median(rss) / 1024.0);
  }
  // The summary of `make bench` (docs/benchmarks.md): every later command beside the first.
  for (std::size_t i = 1; status == 0 && i < commands.size(); ++i) {
    // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
    const std::string name = commands[i].front().substr(commands[i].front().find_last_of('/') + 1);
    std::printf("SUMMARY cold_start.%s %.1f %.1f - ms\n", name.c_str(), medians[i].first, medians[0].first);
    std::printf("SUMMARY cold_start_rss.%s %.1f %.1f - MiB\n", name.c_str(), medians[i].second, medians[0].second);
  }
  return status;
}
