// The relay under a flooding tool, end to end on loopback: the relay thread as the
// application runs it, the Node relay peer (tests/peers/relay-peer.mjs) and the fake
// tool, whose "flood" prompt writes 1000-character lines as fast as its pipe takes them.
//
//   bench_relay_flood [flood seconds, default 3]
//
// Prints one line per figure:
//   pong latency under flood, cancel latency under flood (agent_cancel sent -> agent_error
//   seen), stop latency with the peer not reading (stop requested -> relay thread gone),
//   tool tree gone after stop, and the peak resident memory beyond the baseline taken
//   once the link was up (targets: latencies <= 1 s, memory <= 16 MiB); then the peak
//   memory of one tool output line of 256 MiB without a line feed.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kf_test/process.hpp"
#include "kf_core/assistant/serve_impl.hpp"
#include "kf_test/relay_peer.hpp"
#include "kf_test/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace serve_impl = kf_core::assistant::serve_impl;

std::string fmt_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Resident memory of this process now, in KiB.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Samples the resident memory every few milliseconds from its construction until stop():
// the figure it started from and the highest one seen.
class PeakRss {
 public:
  PeakRss() : baseline_(rss_kib()), peak_(baseline_), sampler_([this] { sample(); }) {}
  ~PeakRss() { stop(); }
  PeakRss(const PeakRss&) = delete;
  PeakRss& operator=(const PeakRss&) = delete;

  void stop() {
    sampling_ = false;
    if (sampler_.joinable()) sampler_.join();
  }
  long baseline() const { return baseline_; }
  long peak() const { return peak_; }

 private:
  void sample() {
    while (sampling_) {
      const long now = rss_kib();
      if (now > peak_) peak_ = now;
      std::this_thread::sleep_for(5ms);
    }
  }

  const long baseline_;
  std::atomic<long> peak_;
  std::atomic<bool> sampling_{true};
  std::thread sampler_;
};

std::string job(const std::string& id, const std::string& prompt) {
  return json{{"v", 1}, {"type", "agent_job"}, {"jobId", id}, {"tool", "claude"}, {"prompt", prompt}}.dump();
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }


}  // namespace

int main(int argc, char** argv) {
  const auto flood_for = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 3);
  ::setenv("KELPFORGE_AGENT_CLAUDE_BIN", kf_test::fake_agent_path().c_str(), 1);

  kf_test::RelayPeer peer;
  // The first event from now on that matches, within the timeout.
  const auto next_event = [&](const std::function<bool(const json&)>& match, std::chrono::milliseconds timeout) {
    return peer.wait_for(match, timeout, peer.events().size());
  };
  if (!peer.ok()) {
    std::fprintf(stderr, "relay peer did not start\n");
    return 1;
  }
  peer.control({{"op", "frame_text_limit"}, {"bytes", 500}});

  auto stop = std::make_shared<kf_core::assistant::StopSignal>();
  std::atomic<bool> returned{false};
  std::thread relay([&] {
    (void)serve_impl::serve(serve_impl::ServeOptions{peer.base_url(), kf_core::token::BearerToken("bench-token"), "bench-device", true}, stop);
    returned = true;
  });
  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    stop->request();
    relay.join();
    return 1;
  };
  if (!next_event([](const json& e) { return e.value("event", "") == "connected"; }, 15s)) return fail("no connection");

  PeakRss flood_rss;

  // Flood, then a ping and a cancel while it floods.
  peer.control({{"op", "send"}, {"text", job("flood-1", "flood")}});
  std::this_thread::sleep_for(flood_for);
  const long frames_before = peer.control({{"op", "stats"}}).value("long_frames", 0L);
  auto start = Clock::now();
  peer.control({{"op", "ping"}, {"hex", "6b66"}});
  const bool pong = next_event([](const json& e) { return e.value("event", "") == "pong"; }, 30s).has_value();
  const double pong_ms = ms_since(start);
  start = Clock::now();
  peer.control({{"op", "send"}, {"text", R"({"v":1,"type":"agent_cancel","jobId":"flood-1"})"}});
  const bool cancelled = next_event([](const json& e) {
                           return e.value("event", "") == "frame" && e.value("text", "").find("CANCELLED") != std::string::npos;
                         }, 60s).has_value();
  const double cancel_ms = ms_since(start);

  // Flood with the peer not reading, then stop.
  std::optional<kf_test::TempDir> dir;
  try {
    dir.emplace("kf-bench-relay");
  } catch (const std::exception& e) {
    flood_rss.stop();
    return fail(e.what());
  }
  const std::string pids_file = (dir->path() / "pids").string();
  peer.control({{"op", "send"}, {"text", job("flood-2", "flood-pids:" + pids_file)}});
  const std::vector<pid_t> pids = kf_test::wait_for_pids(pids_file, 3);
  std::this_thread::sleep_for(flood_for / 2);
  peer.control({{"op", "pause"}});
  std::this_thread::sleep_for(1s);
  start = Clock::now();
  stop->request();
  while (!returned && ms_since(start) < 180'000) std::this_thread::sleep_for(1ms);
  const double stop_ms = ms_since(start);
  const auto tree_deadline = std::chrono::duration_cast<std::chrono::milliseconds>(start + 30s - Clock::now());
  const bool tree_gone = !pids.empty() && kf_test::all_gone_within(pids, std::max(tree_deadline, 0ms), 1ms);
  const double tree_ms = ms_since(start);
  flood_rss.stop();
  relay.join();
  dir.reset();

  // One line of 256 MiB without a line feed, read by the spawner alone.
  PeakRss line_rss;
  std::size_t line_bytes = 0;
  const auto line_start = Clock::now();
  (void)kf_core::assistant::spawn::run_command(
      {"/bin/sh", {"-c", "head -c 268435456 /dev/zero | tr '\\0' x"}, std::nullopt, kf_core::assistant::mapping::AgentKind::Gemini},
      [&](kf_core::assistant::protocol::AgentStreamEvent e) { line_bytes += e.text.size(); },
      std::make_shared<std::atomic<bool>>(false));
  const double line_ms = ms_since(line_start);
  line_rss.stop();

  std::printf("flood frames forwarded before the ping: %ld (%lld s)\n", frames_before,
              static_cast<long long>(flood_for.count()));
  std::printf("pong latency under flood:             %s%.1f ms\n", pong ? "" : "NO PONG after ", pong_ms);
  std::printf("cancel latency under flood:           %s%.1f ms\n", cancelled ? "" : "NO CANCEL after ", cancel_ms);
  std::printf("stop latency, peer not reading:       %.1f ms\n", stop_ms);
  std::printf("tool tree gone after stop:            %s%.1f ms\n", tree_gone ? "" : "NOT GONE after ", tree_ms);
  std::printf("peak RSS beyond baseline:             %.1f MiB (baseline %.1f MiB)\n",
              static_cast<double>(flood_rss.peak() - flood_rss.baseline()) / 1024.0,
              static_cast<double>(flood_rss.baseline()) / 1024.0);
  std::printf("256 MiB line: event of %zu bytes in %.0f ms, peak RSS beyond baseline %.1f MiB (baseline %.1f MiB)\n",
              line_bytes, line_ms, static_cast<double>(line_rss.peak() - line_rss.baseline()) / 1024.0,
              static_cast<double>(line_rss.baseline()) / 1024.0);
  // The summary of `make bench` (docs/benchmarks.md): name, figure, baseline, goal, unit.
  const auto figure = [](bool seen, double value) { return seen ? fmt_number(value) : std::string("-"); };
  std::printf("SUMMARY relay_flood.pong_latency %s - <=1000 ms\n", figure(pong, pong_ms).c_str());
  std::printf("SUMMARY relay_flood.cancel_latency %s - <=1000 ms\n", figure(cancelled, cancel_ms).c_str());
  std::printf("SUMMARY relay_flood.stop_latency %s - <=1000 ms\n", fmt_number(stop_ms).c_str());
  std::printf("SUMMARY relay_flood.tool_tree_gone %s - <=1000 ms\n", figure(tree_gone, tree_ms).c_str());
  std::printf("SUMMARY relay_flood.peak_rss_beyond_idle %s - <=16 MiB\n",
              fmt_number(static_cast<double>(flood_rss.peak() - flood_rss.baseline()) / 1024.0).c_str());
  return pong && cancelled && tree_gone ? 0 : 1;
}
