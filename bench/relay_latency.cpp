// The desktop relay against the smallest Node relay that does its job
// (tests/peers/minimal-relay.mjs), side by side on the same Node relay peer and the same
// fake tool (tests/peers/bench-tool.sh):
//   - line written -> frame received, at 500 lines a second (p50, p99);
//   - job sent -> first content delta received;
//   - 100,000 lines of about 400 bytes end to end: wall time and the relay's CPU time;
//   - the wake-ups of each relay process while it idles on an open link (context switches
//     of all its threads, from /proc, over 10 s), the desktop relay run alone in a process
//     of its own (this program with --serve);
//   - the desktop relay's peak resident memory above its idle figure for a text flood, a
//     tool_use flood (80,000 members a line), with the peer reading and paused, and a
//     failing tool's long standard-error lines, beside the peak of the heap in use (what
//     was held, whether or not the allocator kept more).
//
//   bench_relay_latency [lines per second, default 500] [flood lines, default 100000] [memory|idle]
//
// With "memory" only the peak memory figures are taken, with "idle" only the wake-ups. A
// figure that cannot be taken (the Node peers cannot load `ws`, a relay never connects)
// ends the run with status 1 and the reason on standard error.

#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <expected>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kf_core/assistant/serve_impl.hpp"
#include "kf_test/relay_peer.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace serve_impl = kf_core::assistant::serve_impl;

extern "C" char** environ;

const std::string kPeers = std::string(KF_SOURCE_DIR) + "/tests/peers";
const std::string kTool = kPeers + "/bench-tool.sh";

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double self_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, from /proc/<pid>/stat.
double process_cpu_s(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Context switches of every thread of a process so far: each is a wake-up (or a
// preemption) of one of its threads.
long context_switches(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  long total = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(27));
    }
  }
  ::closedir(dir);
  return total;
}

std::string job(const std::string& id, const std::string& prompt) {
  return json{{"v", 1}, {"type", "agent_job"}, {"jobId", id}, {"tool", "claude"}, {"prompt", prompt}}.dump();
}

bool frame_of(const json& e, const std::string& id, const std::string& part) {
  if (e.value("event", "") != "frame") return false;
  const std::string text = e.value("text", "");
  return text.find("\"jobId\":\"" + id + "\"") != std::string::npos && text.find(part) != std::string::npos;
}

// One relay under test: the desktop relay thread in this process, or the Node relay.
class Relay {
 public:
  virtual ~Relay() = default;
  virtual double cpu_s() const = 0;
};

class DesktopRelay final : public Relay {
 public:
  explicit DesktopRelay(const std::string& base) {
    thread_ = std::thread([this, base] {
      (void)serve_impl::serve(serve_impl::ServeOptions{base, kf_core::token::BearerToken("bench-token"), "bench-device", true}, stop_);
    });
  }
  ~DesktopRelay() override {
    stop_->request();
    thread_.join();
  }
  double cpu_s() const override { return self_cpu_s(); }

 private:
  std::shared_ptr<kf_core::assistant::StopSignal> stop_ = std::make_shared<kf_core::assistant::StopSignal>();
  std::thread thread_;
};

class NodeRelay final : public Relay {
 public:
  explicit NodeRelay(const std::string& base) {
    const std::string script = kPeers + "/minimal-relay.mjs";
    const char* argv[] = {"node", script.c_str(), base.c_str(), kTool.c_str(), nullptr};
    if (posix_spawnp(&pid_, "node", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~NodeRelay() override {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  double cpu_s() const override { return pid_ > 0 ? process_cpu_s(pid_) : 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The desktop relay alone in a process: this program with --serve.
class DesktopRelayProcess {
 public:
  explicit DesktopRelayProcess(const std::string& base) {
    const char* argv[] = {"bench_relay_latency", "--serve", base.c_str(), nullptr};
    if (posix_spawn(&pid_, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~DesktopRelayProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The relay thread and nothing else, until the process is ended.
int serve_alone(const std::string& base) {
  auto stop = std::make_shared<kf_core::assistant::StopSignal>();
  (void)serve_impl::serve(serve_impl::ServeOptions{base, kf_core::token::BearerToken("bench-token"), "bench-device", true}, stop);
  return 0;
}

constexpr auto kIdleWindow = 10s;

// Wake-ups a second of a relay process idling on its open link: measured after a short
// settling time, over kIdleWindow.
std::expected<double, std::string> idle_wakeups(bool desktop) {
  kf_test::RelayPeer peer;
  if (!peer.ok()) return std::unexpected("the relay peer did not start: " + peer.failure());
  std::optional<DesktopRelayProcess> desk;
  std::optional<NodeRelay> node;
  pid_t pid = -1;
  if (desktop) pid = desk.emplace(peer.base_url()).pid();
  else pid = node.emplace(peer.base_url()).pid();
  if (pid <= 0) return std::unexpected(std::string("the ") + (desktop ? "desktop" : "Node") + " relay process did not start");
  if (!peer.wait_for([](const json& e) { return e.value("event", "") == "connected"; }, 15s, 0))
    return std::unexpected(std::string("the ") + (desktop ? "desktop" : "Node") + " relay never connected (for the Node relay: can it load `ws`? run npm ci in tests/peers)");
  std::this_thread::sleep_for(1s);
  const long before = context_switches(pid);
  std::this_thread::sleep_for(kIdleWindow);
  const long after = context_switches(pid);
  if (before < 0 || after < 0) return std::unexpected("the relay process went away while idle");
  return static_cast<double>(after - before) / std::chrono::duration<double>(kIdleWindow).count();
}

struct Figures {
  double p50_ms = -1, p99_ms = -1, max_ms = -1, first_delta_ms = -1, flood_s = -1, flood_cpu_s = -1;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::expected<Figures, std::string> measure(bool desktop, int rate, int flood_lines) {
  Figures f;
  const std::string name = desktop ? "desktop relay" : "Node relay";
  kf_test::RelayPeer peer;
  if (!peer.ok()) return std::unexpected("the relay peer did not start: " + peer.failure());
  peer.control({{"op", "frame_text_limit"}, {"bytes", 300}});
  std::unique_ptr<Relay> relay;
  if (desktop) relay = std::make_unique<DesktopRelay>(peer.base_url());
  else relay = std::make_unique<NodeRelay>(peer.base_url());
  if (!peer.wait_for([](const json& e) { return e.value("event", "") == "connected"; }, 15s, 0))
    return std::unexpected("the " + name + " never connected (for the Node relay: can it load `ws`? run npm ci in tests/peers)");

  const auto run = [&](const std::string& id, const std::string& prompt, std::chrono::seconds timeout) -> std::optional<double> {
    const auto from = peer.events().size();
    const double sent = peer.control({{"op", "send"}, {"text", job(id, prompt)}}).value("at", 0.0);
    auto done = peer.wait_for([&](const json& e) { return frame_of(e, id, "\"agent_done\""); }, timeout, from);
    if (!done) return std::nullopt;
    return sent;
  };

  // First delta, a few times: the least and the most.
  std::vector<double> firsts;
  for (int i = 0; i < 5; ++i) {
    const std::string id = "first-" + std::to_string(i);
    const auto sent = run(id, "first", 30s);
    if (!sent) continue;
    for (const auto& e : peer.events())
      if (frame_of(e, id, "\"content_delta\"")) {
        firsts.push_back(e.value("at", 0.0) - *sent);
        break;
      }
  }
  f.first_delta_ms = percentile(firsts, 0.5);

  // Latency of each line at the given rate, for 5 s.
  if (run("rate", "rate:" + std::to_string(rate) + ":" + std::to_string(rate * 5), 60s)) {
    std::vector<double> lat;
    for (const auto& e : peer.events()) {
      if (!frame_of(e, "rate", "\"delta\":\"T")) continue;
      const std::string text = e.value("text", "");
      const double written = std::stod(text.substr(text.find("\"delta\":\"T") + 10));
      lat.push_back(e.value("at", 0.0) - written);
    }
    f.p50_ms = percentile(lat, 0.5);
    f.p99_ms = percentile(lat, 0.99);
    f.max_ms = percentile(lat, 1.0);
  }

  // The flood, end to end.
  const double cpu_before = relay->cpu_s();
  const auto from = peer.events().size();
  if (const auto sent = run("flood", "lines:" + std::to_string(flood_lines) + ":400", 600s)) {
    for (std::size_t i = from; i < peer.events().size(); ++i)
      if (frame_of(peer.events()[i], "flood", "\"agent_done\"")) f.flood_s = (peer.events()[i].value("at", 0.0) - *sent) / 1000;
    f.flood_cpu_s = relay->cpu_s() - cpu_before;
  }
  if (f.first_delta_ms < 0) return std::unexpected("the " + name + " never sent a first delta");
  if (f.p99_ms < 0) return std::unexpected("the " + name + " did not finish the job at " + std::to_string(rate) + " lines/s");
  if (f.flood_s < 0) return std::unexpected("the " + name + " did not finish the flood");
  return f;
}

struct Peaks {
  double rss_mib = -1;   // resident memory
  double heap_mib = -1;  // heap in use (allocated and not freed), whether resident or not
};

// Peak memory of this process above its figures once the link is up, while the desktop
// relay serves a flood for a few seconds; with `pause` the peer stops reading a second
// after the job's output began. The heap figure tells what the relay held from what the
// allocator kept.
std::expected<Peaks, std::string> flood_peaks(const std::string& prompt, bool pause) {
  kf_test::RelayPeer peer;
  if (!peer.ok()) return std::unexpected("the relay peer did not start: " + peer.failure());
  peer.control({{"op", "frame_text_limit"}, {"bytes", 300}});
  DesktopRelay relay(peer.base_url());
  if (!peer.wait_for([](const json& e) { return e.value("event", "") == "connected"; }, 15s, 0))
    return std::unexpected("the desktop relay never connected");
  std::this_thread::sleep_for(300ms);
  // What earlier floods of this process left free in the allocator is given back first:
  // otherwise the idle figure holds it and a flood that reuses it looks cheaper than it is.
  malloc_trim(0);
  const long idle = rss_kib();
  const auto heap_kib = [] {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
  };
  const long heap_idle = heap_kib();
  std::atomic<long> peak{idle};
  std::atomic<long> heap_peak{heap_idle};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), rss_kib());
      heap_peak = std::max(heap_peak.load(), heap_kib());
      std::this_thread::sleep_for(5ms);
    }
  });
  peer.control({{"op", "send"}, {"text", job("mem", prompt)}});
  // The job's own output (beyond "job_accepted" and "message_start") must be flowing before
  // the window counts: a tool slow to start under load would make a figure that says nothing.
  const auto output_came = [&] {
    return peer.control({{"op", "stats"}}).value("long_frames", 0L) > 0 ||
           peer.wait_for([](const json& e) {
             const std::string text = e.value("text", "");
             return e.value("event", "") == "frame" && text.find("job_accepted") == std::string::npos &&
                    text.find("message_start") == std::string::npos;
           }, 100ms, 0).has_value();
  };
  const auto give_up = Clock::now() + 30s;
  while (!output_came() && Clock::now() < give_up) {
  }
  const bool output = output_came();
  std::this_thread::sleep_for(1s);
  if (pause) peer.control({{"op", "pause"}});
  std::this_thread::sleep_for(3s);
  sampling = false;
  sampler.join();
  if (!output) return std::unexpected("the desktop relay forwarded nothing of the job \"" + prompt + "\" within 30 s");
  return Peaks{static_cast<double>(peak - idle) / 1024.0, static_cast<double>(heap_peak - heap_idle) / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve") return serve_alone(argv[2]);
  const int rate = argc > 1 ? std::atoi(argv[1]) : 500;
  const int flood_lines = argc > 2 ? std::atoi(argv[2]) : 100000;
  const std::string only = argc > 3 ? argv[3] : "";
  ::setenv("KELPFORGE_AGENT_CLAUDE_BIN", kTool.c_str(), 1);
  ::signal(SIGPIPE, SIG_IGN);
  // A figure that cannot be taken ends the run: a bench that cannot measure must not pass.
  const auto cannot = [](const std::string& why) {
    std::fprintf(stderr, "bench_relay_latency: cannot measure: %s\n", why.c_str());
    return 1;
  };

  if (only.empty()) {
    const auto desk = measure(true, rate, flood_lines);
    if (!desk) return cannot(desk.error());
    const auto node = measure(false, rate, flood_lines);
    if (!node) return cannot(node.error());
    std::printf("%-44s %14s %14s\n", "", "desktop relay", "Node relay");
    std::printf("%-44s %11.2f ms %11.2f ms\n", "job -> first delta (median of 5)", desk->first_delta_ms, node->first_delta_ms);
    std::printf("%-44s %11.2f ms %11.2f ms\n", ("line -> frame p50 at " + std::to_string(rate) + " lines/s").c_str(), desk->p50_ms, node->p50_ms);
    std::printf("%-44s %11.2f ms %11.2f ms\n", ("line -> frame p99 at " + std::to_string(rate) + " lines/s").c_str(), desk->p99_ms, node->p99_ms);
    std::printf("%-44s %11.2f ms %11.2f ms\n", "line -> frame max", desk->max_ms, node->max_ms);
    std::printf("%-44s %12.2f s %12.2f s\n", (std::to_string(flood_lines) + " lines x 400 B, wall").c_str(), desk->flood_s, node->flood_s);
    std::printf("%-44s %12.2f s %12.2f s\n", (std::to_string(flood_lines) + " lines x 400 B, relay CPU").c_str(), desk->flood_cpu_s, node->flood_cpu_s);
    // The summary of `make bench` (docs/benchmarks.md): the desktop relay beside the Node relay.
    std::printf("SUMMARY relay.first_delta %.2f %.2f - ms\n", desk->first_delta_ms, node->first_delta_ms);
    std::printf("SUMMARY relay.line_to_frame_p50 %.2f %.2f - ms\n", desk->p50_ms, node->p50_ms);
    std::printf("SUMMARY relay.line_to_frame_p99 %.2f %.2f - ms\n", desk->p99_ms, node->p99_ms);
    std::printf("SUMMARY relay.flood_wall %.2f %.2f - s\n", desk->flood_s, node->flood_s);
    std::printf("SUMMARY relay.flood_cpu %.2f %.2f - s\n", desk->flood_cpu_s, node->flood_cpu_s);
    std::fflush(stdout);
  }

  if (only.empty() || only == "idle") {
    const auto desk = idle_wakeups(true);
    if (!desk) return cannot(desk.error());
    const auto node = idle_wakeups(false);
    if (!node) return cannot(node.error());
    std::printf("%-44s %12.1f/s %12.1f/s\n", "idle wake-ups of the relay process", *desk, *node);
    std::fflush(stdout);
  }
  if (only == "idle") return 0;

  struct Shape {
    const char* name;
    const char* prompt;
    bool pause;
  };
  for (const Shape s : {Shape{"text flood, peer reading", "text", false}, Shape{"text flood, peer paused", "text", true},
                        Shape{"tool_use flood (80,000 members), reading", "tooluse:80000", false},
                        Shape{"tool_use flood (80,000 members), paused", "tooluse:80000", true},
                        Shape{"failing tool, 8 stderr lines of 1.2 MB", "stderr:8:1200000", false}}) {
    const auto peaks = flood_peaks(s.prompt, s.pause);
    if (!peaks) return cannot(peaks.error());
    std::printf("peak RSS above idle, %-40s %8.1f MiB  (heap in use %.1f MiB)\n", s.name, peaks->rss_mib, peaks->heap_mib);
    std::fflush(stdout);
  }
  return 0;
}
