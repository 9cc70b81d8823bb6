// WebSocket round trips and throughput against the Node ws peer (tests/peers/ws-peer.mjs)
// on loopback: our client, and for comparison a Node ws client
// (tests/peers/ws-bench-client.mjs) against the same peer. The Node figures are the
// client's own timing around its loop, one message per iteration.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "kf_core/net/http_client.hpp"
#include "kf_test/node_peer.hpp"
#include "kf_test/run_child.hpp"

namespace {

using namespace std::chrono_literals;
namespace ws = kf_core::net::ws;

// The peer starts on the first call and then serves the whole process, so benchmarks that open a
// socket share one Node process, and a run that filters them out starts none.
kf_test::NodePeer& peer() {
  static kf_test::NodePeer p("ws-peer.mjs");
  return p;
}

std::string url() { return "ws://127.0.0.1:" + std::to_string(peer().port()) + "/bench"; }

// Returns null only after SkipWithError has recorded the reason, so a caller just returns. The
// client is local and gone on return; the socket is moved to the heap and outlives it.
std::unique_ptr<ws::WebSocket> open_socket(benchmark::State& state) {
  if (!peer().ok()) {
    state.SkipWithError(peer().failure().c_str());
    return nullptr;
  }
  kf_core::net::HttpClient client;
  client.user_agent = "kelpforge-bench";
  client.connect_timeout = 5s;
  client.ws_timeout = 30s;
  client.tls_config = kf_core::net::conn::build_tls_config();
  auto s = client.connect_websocket(url(), {});
  if (!s) {
    state.SkipWithError(s.error().message().c_str());
    return nullptr;
  }
  return std::make_unique<ws::WebSocket>(std::move(*s));
}

// Consumes one echo, so the caller must have a send outstanding. Only the message kind and length
// are compared, which keeps the check cheap inside the timed loop.
bool echo_one(ws::WebSocket& s, const std::string& payload, benchmark::State& state) {
  auto got = s.read_message();
  if (!got || got->get<ws::WsMessage::Text>() == nullptr || got->get<ws::WsMessage::Text>()->text.size() != payload.size()) {
    state.SkipWithError(got ? "unexpected message" : got.error().message().c_str());
    return false;
  }
  return true;
}

void BM_OurClient_RoundTrip(benchmark::State& state) {
  auto s = open_socket(state);
  if (!s) return;
  const std::string payload(static_cast<std::size_t>(state.range(0)), 'a');
  // Runs before the state loop starts the clock, so connection setup and these 200 round trips
  // stay out of the figure.
  for (int i = 0; i < 200; ++i) {  // warm-up
    (void)s->send_text(payload);
    if (!echo_one(*s, payload, state)) return;
  }
  for (auto _ : state) {
    if (!s->send_text(payload)) {
      state.SkipWithError("send failed");
      return;
    }
    if (!echo_one(*s, payload, state)) return;
  }
  // The payload counts once per round trip, though it crosses the socket in both directions.
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetItemsProcessed(state.iterations());
}

// Up to 16 messages in flight: send until the window is full, then one read per send.
void BM_OurClient_Throughput(benchmark::State& state) {
  auto s = open_socket(state);
  if (!s) return;
  const std::string payload(static_cast<std::size_t>(state.range(0)), 'a');
  constexpr int kWindow = 16;
  int in_flight = 0;
  for (auto _ : state) {
    // The first 16 iterations only send; from the 17th on, each reads one echo before its send, so
    // in_flight never passes 16.
    if (in_flight == kWindow) {
      if (!echo_one(*s, payload, state)) return;
      --in_flight;
    }
    if (!s->send_text(payload)) {
      state.SkipWithError("send failed");
      return;
    }
    ++in_flight;
  }
  // The clock stopped with the loop above; this collects the echoes still owed, at most 16,
  // untimed.
  while (in_flight-- > 0)
    if (!echo_one(*s, payload, state)) return;
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetItemsProcessed(state.iterations());
}

// Runs the Node client for `count` messages and returns its seconds, or a negative value.
double run_node_client(std::int64_t size, int count, const char* mode) {
  const auto run = kf_test::run_child({"node", kf_test::peers_dir() + "/ws-bench-client.mjs", url(), std::to_string(size),
                                       std::to_string(count), mode, "16"},
                                      "", std::chrono::minutes(10));
  // A failed run, a nonzero exit and unusable output all become -1, which node_client tests as a
  // negative time.
  if (!run || run->exit_status != 0) return -1;
  try {
    return nlohmann::json::parse(run->out).at("seconds").get<double>();
  } catch (...) {
    return -1;
  }
}

void node_client(benchmark::State& state, const char* mode) {
  if (!peer().ok()) {
    state.SkipWithError(peer().failure().c_str());
    return;
  }
  // Small messages need a larger count for a steady mean: 100 bytes gives 20000 messages per child
  // run, 65536 gives 4000.
  const int count = state.range(0) <= 1024 ? 20000 : 4000;
  for (auto _ : state) {
    const double seconds = run_node_client(state.range(0), count, mode);
    if (seconds < 0) {
      state.SkipWithError("node client failed");
      return;
    }
    // Reports the time of one message, so process start is left out and one iteration stands for
    // one message in the totals below. With 20000 messages in 2 s this is 100 us, and 100 bytes
    // per iteration give 1 MB/s.
    state.SetIterationTime(seconds / count);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetItemsProcessed(state.iterations());
}

void BM_NodeClient_RoundTrip(benchmark::State& state) { node_client(state, "rtt"); }
void BM_NodeClient_Throughput(benchmark::State& state) { node_client(state, "throughput"); }

}  // namespace

BENCHMARK(BM_OurClient_RoundTrip)->Arg(100)->Arg(65536)->MinTime(2.0)->UseRealTime();
// Each iteration launches a whole child process yet reports only microseconds, so without a fixed
// count the library would launch thousands to fill its minimum time.
BENCHMARK(BM_NodeClient_RoundTrip)->Arg(100)->Arg(65536)->UseManualTime()->Iterations(3);
// Wall time, since the thread mostly waits on the socket and CPU time would flatter the rates.
BENCHMARK(BM_OurClient_Throughput)->Arg(100)->Arg(65536)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_NodeClient_Throughput)->Arg(100)->Arg(65536)->UseManualTime()->Iterations(3);

BENCHMARK_MAIN();
