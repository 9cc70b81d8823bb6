// The relay thread's work: the reconnect schedule with an injected sleep, and whole
// sessions against the Node relay peer with the fake tool.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <numeric>
#include <span>
#include <thread>

#include "kf_test/process.hpp"
#include "kf_test/raw_server.hpp"
#include "kf_test/relay_peer.hpp"
#include "kf_test/scoped_env.hpp"
#include "kf_test/temp_dir.hpp"
#include "kf_test/wait_for.hpp"
#include "kf_core/assistant/serve_impl.hpp"
#include "assistant/frame_texts.hpp"
#include "assistant/leak_views.hpp"
#include "assistant/redaction_corpus.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kf_core::assistant::serve_impl;
using kf_core::error::Error;
using kf_core::token::BearerToken;
using kf_test::RelayPeer;
using kf_test::ScopedEnv;
using nlohmann::json;
using ms = std::chrono::milliseconds;

// Records each wait as the sum of its slices, and every slice.
struct Schedule {
  std::vector<ms> slices;
  std::vector<ms> waits;  // the time slept before each attempt after the first
  ms since_attempt{0};
  int attempts = 0;

  Sleep sleep() {
    return [this](ms slice) {
      slices.push_back(slice);
      since_attempt += slice;
    };
  }
  void attempt() {
    if (attempts++ > 0) waits.push_back(since_attempt);
    since_attempt = ms{0};
  }
};

std::shared_ptr<std::atomic<bool>> make_stop() { return std::make_shared<std::atomic<bool>>(false); }
std::shared_ptr<StopSignal> make_signal() { return std::make_shared<StopSignal>(); }

TEST(ReconnectLoop, BackoffDoublesToThirtySeconds) {
  Schedule schedule;
  auto stop = make_stop();
  auto result = run_sessions(
      [&]() -> std::expected<void, Error> {
        schedule.attempt();
        if (schedule.attempts == 8) stop->store(true);
        return std::unexpected(Error::msg("unreachable"));
      },
      true, stop, schedule.sleep());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(schedule.waits, (std::vector<ms>{1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms}));
  for (auto slice : schedule.slices) EXPECT_EQ(slice, 200ms);
}

TEST(ReconnectLoop, ACleanSessionResetsTheBackoff) {
  Schedule schedule;
  auto stop = make_stop();
  const std::vector<bool> outcomes = {false, false, false, true, false, false, true, true};
  auto result = run_sessions(
      [&]() -> std::expected<void, Error> {
        schedule.attempt();
        const bool ok = outcomes[static_cast<std::size_t>(schedule.attempts - 1)];
        if (schedule.attempts == static_cast<int>(outcomes.size())) stop->store(true);
        if (ok) return {};
        return std::unexpected(Error::msg("x"));
      },
      true, stop, schedule.sleep());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(schedule.waits, (std::vector<ms>{1000ms, 2000ms, 4000ms, 1000ms, 2000ms, 4000ms, 1000ms}));
}

TEST(ReconnectLoop, StopDuringAWaitEndsWithinOneSlice) {
  auto stop = make_stop();
  int sessions = 0;
  int slices = 0;
  auto result = run_sessions(
      [&]() -> std::expected<void, Error> {
        ++sessions;
        return std::unexpected(Error::msg("x"));
      },
      true, stop, [&](ms) {
        if (++slices == 3) stop->store(true);
      });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(sessions, 1);
  EXPECT_EQ(slices, 3);
}

TEST(ReconnectLoop, OneSessionWithoutReconnect) {
  auto stop = make_stop();
  int sessions = 0;
  const Sleep no_sleep = [](ms) { ADD_FAILURE() << "no wait without reconnect"; };
  auto failed = run_sessions(
      [&]() -> std::expected<void, Error> {
        ++sessions;
        return std::unexpected(Error::msg("the reason"));
      },
      false, stop, no_sleep);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "the reason");
  auto ok = run_sessions(
      [&]() -> std::expected<void, Error> {
        ++sessions;
        return {};
      },
      false, stop, no_sleep);
  EXPECT_TRUE(ok.has_value());
  EXPECT_EQ(sessions, 2);

  stop->store(true);
  EXPECT_TRUE(run_sessions([&]() -> std::expected<void, Error> { return ++sessions, std::expected<void, Error>{}; }, true,
                           stop, no_sleep));
  EXPECT_EQ(sessions, 2);  // already stopped: no session at all
}

class Serve : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.ok()) << peer_.failure(); }

  ServeOptions options(bool reconnect = true) const {
    return ServeOptions{peer_.base_url(), BearerToken("user-access-token"), "dev-1", reconnect};
  }

  RelayPeer peer_;
  ScopedEnv claude_{"KELPFORGE_AGENT_CLAUDE_BIN", kf_test::fake_agent_path()};
};

TEST_F(Serve, RefusedMintsAreRetriedOnSchedule) {
  ASSERT_EQ(peer_.control({{"op", "mint"}, {"status", 503}, {"body", "busy"}, {"times", 100}})["ok"], true);
  auto stop = make_signal();
  ms slept{0};
  auto result = serve(options(), stop, [&](ms slice) {
    slept += slice;
    if (slept == 31000ms) stop->request();  // after the waits of 1, 2, 4, 8 and 16 s
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(peer_.control({{"op", "stats"}})["mints"], 5);
}

TEST_F(Serve, WithoutReconnectTheSessionErrorComesBack) {
  ASSERT_EQ(peer_.control({{"op", "mint"}, {"status", 401}, {"body", R"({"error":"expired"})"}})["ok"], true);
  auto result = serve(options(false), make_signal());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "API error 401 for " + peer_.base_url() + "/v1/assistant/agent-relay/token: expired");
}

std::string job(const std::string& id, const std::string& prompt, const std::string& tool = "claude") {
  return json{{"v", 1}, {"type", "agent_job"}, {"jobId", id}, {"tool", tool}, {"prompt", prompt}, {"orgId", "o1"}}.dump();
}

// The relay thread's work as the application runs it, against the Node peer: jobs end to
// end, BUSY, cancel, and a reconnect after the relay closes the link.
TEST_F(Serve, EndToEndThroughTheNodeRelay) {
  auto stop = make_signal();
  auto finished = std::make_shared<std::promise<std::string>>();
  auto done = finished->get_future();
  std::thread relay([opts = options(), stop, finished] {
    auto result = serve(opts, stop);
    finished->set_value(result ? "ok" : result.error().message());
  });
  // Whatever happens below, the relay is stopped and joined before the test ends.
  struct StopAndJoin {
    std::shared_ptr<StopSignal> stop;
    std::thread& thread;
    ~StopAndJoin() {
      stop->request();
      if (thread.joinable()) thread.join();
    }
  } guard{stop, relay};

  auto mint = peer_.wait_event("mint");
  ASSERT_TRUE(mint);
  EXPECT_EQ((*mint)["body"], R"({"deviceId":"dev-1"})");
  ASSERT_TRUE(peer_.wait_event("connected"));

  // One job from start to done.
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job("job-1", "hello")}})["ok"], true);
  auto frames = peer_.frames(8);
  ASSERT_EQ(frames.size(), 8u);
  const auto accepted = json::parse(frames[0]);
  EXPECT_EQ(accepted["type"], "job_accepted");
  EXPECT_EQ(accepted["jobId"], "job-1");
  EXPECT_TRUE(accepted["ts"].is_number_unsigned());
  const std::vector<std::string> rest(frames.begin() + 1, frames.end());
  EXPECT_EQ(rest, (std::vector<std::string>{
                      R"({"event":{"kind":"message_start"},"jobId":"job-1","type":"agent_event","v":1})",
                      R"({"event":{"delta":"Hello from the fake tool\nsecond line","kind":"content_delta"},"jobId":"job-1","type":"agent_event","v":1})",
                      R"({"event":{"input":{"command":"ls"},"kind":"tool_use","toolId":"tu1","toolName":"Bash"},"jobId":"job-1","type":"agent_event","v":1})",
                      R"({"event":{"kind":"tool_result","result":"file.txt","toolId":"tu1"},"jobId":"job-1","type":"agent_event","v":1})",
                      R"({"event":{"delta":"All done.","kind":"content_delta"},"jobId":"job-1","type":"agent_event","v":1})",
                      R"({"event":{"kind":"message_done"},"jobId":"job-1","type":"agent_event","v":1})",
                      R"({"jobId":"job-1","summary":"All done.","type":"agent_done","v":1})"}));

  // Secrets never leave: redacted before the frames are built.
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job("job-2", "secret")}})["ok"], true);
  frames = peer_.frames(14);
  ASSERT_EQ(frames.size(), 14u);
  EXPECT_EQ(frames[10], R"({"event":{"delta":"the key is [REDACTED-AWS-KEY] ok","kind":"content_delta"},"jobId":"job-2","type":"agent_event","v":1})");
  EXPECT_EQ(frames[11], R"({"event":{"delta":"plain line with [REDACTED-GH-TOKEN] inside","kind":"content_delta"},"jobId":"job-2","type":"agent_event","v":1})");
  for (const auto& f : frames) {
    EXPECT_EQ(f.find("AKIAABCDEFGHIJKLMNOP"), std::string::npos);
    EXPECT_EQ(f.find("ghp_"), std::string::npos);
  }

  // A long job, a second one refused with BUSY, then a cancel of the first.
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job("job-3", "sleep")}})["ok"], true);
  frames = peer_.frames(17);  // accepted, message_start, "started"
  ASSERT_EQ(frames.size(), 17u);
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job("job-4", "hello", "codex")}})["ok"], true);
  frames = peer_.frames(18);
  ASSERT_EQ(frames.size(), 18u);
  EXPECT_EQ(frames[17], R"({"code":"BUSY","jobId":"job-4","message":"the device is already running a job","type":"agent_error","v":1})");
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", R"({"v":1,"type":"agent_cancel","jobId":"job-3"})"}})["ok"], true);
  frames = peer_.frames(19);
  ASSERT_EQ(frames.size(), 19u);
  EXPECT_EQ(frames[18], R"({"code":"CANCELLED","jobId":"job-3","message":"the job was cancelled","type":"agent_error","v":1})");

  // A tool the device does not know ends with its error.
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job("job-5", "x", "cursor")}})["ok"], true);
  frames = peer_.frames(22);
  ASSERT_EQ(frames.size(), 22u);
  EXPECT_EQ(frames[21], R"({"code":"UNSUPPORTED_TOOL","jobId":"job-5","message":"unsupported agent tool 'cursor'","type":"agent_error","v":1})");

  // The relay closes the link: the device connects again with a fresh relay token.
  const auto before_close = peer_.events().size();
  ASSERT_EQ(peer_.control({{"op", "close"}, {"code", 1000}})["ok"], true);
  auto second = peer_.wait_for([](const json& e) { return e.value("event", "") == "connected" && e.value("id", 0) == 2; },
                               15s, before_close);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["token"], "relay-token-2");

  stop->request();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the relay did not see its stop flag";
  EXPECT_EQ(done.get(), "ok");
  // It left without a close frame of its own: the peer only sees the socket go.
  auto closed = peer_.wait_for([](const json& e) { return e.value("event", "") == "closed" && e.value("id", 0) == 2; });
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["code"], 1006);
}

// A relay thread as the application runs it, stopped and joined when the test ends.
class RunningRelay {
 public:
  explicit RunningRelay(ServeOptions options) {
    thread_ = std::thread([this, options = std::move(options)] {
      (void)serve(options, stop_);
      returned_ = true;
    });
  }
  ~RunningRelay() {
    stop_->request();
    thread_.join();
  }
  void stop() { stop_->request(); }
  bool returned_within(std::chrono::milliseconds timeout) const {
    return kf_test::wait_for([&] { return returned_.load(); }, timeout);
  }

 private:
  std::shared_ptr<StopSignal> stop_ = make_signal();
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

// The platform's two endpoints for the handshake tests, on the loopback server: the token
// mint answers at once; the WebSocket upgrade gets no answer (Silent) or an endless head one
// byte every 1.5 s (Trickle). Counts the upgrades it got and the ones whose socket the client
// closed. Connections are served one after another, which is all one relay at a time needs.
class HoldingServer {
 public:
  enum class Mode { Silent, Trickle };

  explicit HoldingServer(Mode mode) : mode_(mode) {}

  std::string base_url() const { return peer_.url("http", ""); }
  int upgrades() const { return upgrades_; }
  int closed() const { return closed_; }

 private:
  void serve(kf_test::PeerConn& conn) {
    const std::string head = conn.read_until("\r\n\r\n");
    if (head.starts_with("POST")) {
      const std::string length = kf_test::header_value(head, "Content-Length");
      (void)conn.read_exact(length.empty() ? 0 : std::stoul(length));
      (void)conn.write(kf_test::http_answer("200 OK", R"({"data":{"token":"relay-token","ws_path":"/ws"}})"));
      return;
    }
    if (!head.starts_with("GET")) return;
    ++upgrades_;
    if (mode_ == Mode::Trickle) (void)conn.write("HTTP/1.1 101 Switching Protocols\r\nX-Pad: ");
    // A read that gives up before its time is up met the end of the connection (or the
    // server's own end); one that waited its time out is the next byte's turn.
    const std::chrono::milliseconds wait = mode_ == Mode::Trickle ? ms(1500) : std::chrono::hours(24);
    for (;;) {
      const auto started = std::chrono::steady_clock::now();
      if (!conn.read_exact(1, wait).empty()) continue;
      if (std::chrono::steady_clock::now() - started < wait) break;
      (void)conn.write("a");
    }
    ++closed_;
  }

  const Mode mode_;
  std::atomic<int> upgrades_{0};
  std::atomic<int> closed_{0};
  kf_test::RawPeer peer_{[this](kf_test::PeerConn& conn) { serve(conn); }, kf_test::RawPeer::kUntilDestroyed};
};

bool frame_with(const json& e, std::string_view part) {
  return e.value("event", "") == "frame" && e.value("text", "").find(part) != std::string::npos;
}

// A tool that floods its output: pings are answered and a cancel is read while it
// floods, then a stop ends the link and the tool.
TEST_F(Serve, AFloodingToolLeavesTheDeviceControllable) {
  ASSERT_EQ(peer_.control({{"op", "frame_text_limit"}, {"bytes", 500}})["ok"], true);
  RunningRelay relay(options());
  ASSERT_TRUE(peer_.wait_event("connected"));
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job("flood-1", "flood")}})["ok"], true);
  kf_test::wait_for([&] { return peer_.control({{"op", "stats"}}).value("long_frames", 0) >= 1000; }, 15s, 20ms);
  ASSERT_GE(peer_.control({{"op", "stats"}}).value("long_frames", 0), 1000);

  ASSERT_EQ(peer_.control({{"op", "ping"}, {"hex", "6b66"}})["ok"], true);
  auto pong = peer_.wait_event("pong", 15s);
  ASSERT_TRUE(pong) << "no pong while the tool floods";
  EXPECT_EQ((*pong)["hex"], "6b66");

  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", R"({"v":1,"type":"agent_cancel","jobId":"flood-1"})"}})["ok"], true);
  auto cancelled = peer_.wait_for([](const json& e) { return frame_with(e, "\"CANCELLED\""); }, 15s);
  ASSERT_TRUE(cancelled) << "the cancel was not read while the tool flooded";
  EXPECT_EQ((*cancelled)["text"], R"({"code":"CANCELLED","jobId":"flood-1","message":"the job was cancelled","type":"agent_error","v":1})");

  // The device is idle again.
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job("after", "hello")}})["ok"], true);
  EXPECT_TRUE(peer_.wait_for([](const json& e) { return frame_with(e, "\"agent_done\""); }, 15s));
}

// A peer that stops reading while the tool writes: a stop still ends the link at once
// and the tool with everything it started.
TEST_F(Serve, AStopEndsTheLinkWhileThePeerDoesNotRead) {
  ASSERT_EQ(peer_.control({{"op", "frame_text_limit"}, {"bytes", 500}})["ok"], true);
  // The fake tool writes "<tool> <child> <setsid child>" to this file once all three run.
  const kf_test::TempDir dir("kf-serve");
  const auto pids_file = dir.file("pids");
  RunningRelay relay(options());
  ASSERT_TRUE(peer_.wait_event("connected"));
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job("flood-2", "flood-pids:" + pids_file.string())}})["ok"], true);
  const auto pids = kf_test::wait_for_pids(pids_file, 3);
  ASSERT_EQ(pids.size(), 3u);
  kf_test::wait_for([&] { return peer_.control({{"op", "stats"}}).value("long_frames", 0) >= 100; }, 15s, 20ms);
  ASSERT_EQ(peer_.control({{"op", "pause"}})["ok"], true);
  std::this_thread::sleep_for(1s);  // the device is now blocked writing to a peer that does not read

  relay.stop();
  EXPECT_TRUE(relay.returned_within(10s)) << "the relay thread did not leave its blocked write";
  EXPECT_TRUE(kf_test::all_gone_within(pids, 10s)) << "the tool or a process it started outlived the stop";
}

// A peer that stops reading while the tool floods, then sends "agent_cancel": the cancel
// is read while the device's output waits, and the tool ends; once the peer reads again
// the job's end arrives. A few tries, each with the device's output backed up.
TEST_F(Serve, ACancelIsReadWhileThePeerDoesNotRead) {
  ASSERT_EQ(peer_.control({{"op", "frame_text_limit"}, {"bytes", 500}})["ok"], true);
  const kf_test::TempDir dir("kf-serve");
  RunningRelay relay(options());
  ASSERT_TRUE(peer_.wait_event("connected"));
  long forwarded = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string id = "flood-" + std::to_string(attempt);
    const auto pids_file = dir.file("pids-" + std::to_string(attempt));
    ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job(id, "flood-pids:" + pids_file.string())}})["ok"], true);
    const auto pids = kf_test::wait_for_pids(pids_file, 3);
    ASSERT_EQ(pids.size(), 3u);
    kf_test::wait_for([&] { return peer_.control({{"op", "stats"}}).value("long_frames", 0L) >= forwarded + 100; }, 15s, 20ms);
    ASSERT_EQ(peer_.control({{"op", "pause"}})["ok"], true);
    std::this_thread::sleep_for(1s);  // the device's output backs up behind the peer

    const auto before = peer_.events().size();
    ASSERT_EQ(peer_.control({{"op", "send"}, {"text", R"({"v":1,"type":"agent_cancel","jobId":")" + id + R"("})"}})["ok"],
              true);
    EXPECT_TRUE(kf_test::all_gone_within(std::span(pids).first(1), 10s)) << "the tool ran on after agent_cancel";
    ASSERT_EQ(peer_.control({{"op", "resume"}})["ok"], true);
    auto cancelled = peer_.wait_for([](const json& e) { return frame_with(e, "\"CANCELLED\""); }, 30s, before);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ((*cancelled)["text"], R"({"code":"CANCELLED","jobId":")" + id +
                                        R"(","message":"the job was cancelled","type":"agent_error","v":1})");
    forwarded = peer_.control({{"op", "stats"}}).value("long_frames", 0L);
  }
}

// A prompt no tool could be given is refused before anything else of the job is sent, with
// one "agent_error" that names the limit; the device stays idle for the next job.
TEST_F(Serve, AnOverlongPromptIsRefusedWithOneFrame) {
  RunningRelay relay(options());
  ASSERT_TRUE(peer_.wait_event("connected"));
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job("big", std::string(131'072, 'p'))}})["ok"], true);
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job("next", "hello")}})["ok"], true);
  const auto frames = peer_.frames(9);
  ASSERT_EQ(frames.size(), 9u);
  EXPECT_EQ(frames[0], R"({"code":"PROMPT_TOO_LONG","jobId":"big","message":"the prompt is 131072 bytes, over the limit of 131071 bytes that a tool takes in one argument","type":"agent_error","v":1})");
  EXPECT_EQ(json::parse(frames[1])["type"], "job_accepted");
  EXPECT_EQ(json::parse(frames[1])["jobId"], "next");
  EXPECT_EQ(frames[8], R"({"jobId":"next","summary":"All done.","type":"agent_done","v":1})");
}

// A stop reaches a relay thread inside the WebSocket handshake, against a peer that
// answers nothing or one byte at a time: the thread ends at once and its socket with it,
// cycle after cycle.
TEST(ServeStop, AStopEndsTheHandshake) {
  for (const auto mode : {HoldingServer::Mode::Silent, HoldingServer::Mode::Trickle}) {
    HoldingServer server(mode);
    for (int cycle = 0; cycle < (mode == HoldingServer::Mode::Silent ? 5 : 1); ++cycle) {
      SCOPED_TRACE(cycle);
      RunningRelay relay(ServeOptions{server.base_url(), BearerToken("user-access-token"), "dev-1", true});
      ASSERT_TRUE(kf_test::wait_for([&] { return server.upgrades() > cycle; }, 15s));
      std::this_thread::sleep_for(200ms);
      relay.stop();
      EXPECT_TRUE(relay.returned_within(2s)) << "the relay thread stayed in the handshake";
      EXPECT_TRUE(kf_test::wait_for([&] { return server.closed() > cycle; }, 2s)) << "the upgrade's socket was left open";
    }
  }
}

// Oversized pings fail the link; the relay connects again.
TEST_F(Serve, AnOversizedPingFailsTheLinkAndTheRelayReconnects) {
  RunningRelay relay(options());
  ASSERT_TRUE(peer_.wait_event("connected"));
  // FIN + ping, 126 bytes (16-bit length), unmasked.
  std::string frame = "897e007e";
  for (int i = 0; i < 126; ++i) frame += "70";
  ASSERT_EQ(peer_.control({{"op", "raw"}, {"hex", frame}})["ok"], true);
  auto closed = peer_.wait_for([](const json& e) { return e.value("event", "") == "closed" && e.value("id", 0) == 1; }, 15s);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(peer_.wait_for([](const json& e) { return e.value("event", "") == "connected" && e.value("id", 0) == 2; }, 15s));
  EXPECT_EQ(peer_.count("pong"), 0u);
}

// A token endpoint behind a proxy that answers 103 Early Hints or 100 Continue first.
TEST_F(Serve, InterimAnswersBeforeTheTokenAreSkipped) {
  ASSERT_EQ(peer_.control({{"op", "interim"}, {"status", 103}})["ok"], true);
  ASSERT_EQ(peer_.control({{"op", "interim"}, {"status", 100}})["ok"], true);
  RunningRelay relay(options());
  ASSERT_TRUE(peer_.wait_event("connected"));  // after a 103
  const auto before = peer_.events().size();
  ASSERT_EQ(peer_.control({{"op", "close"}, {"code", 1000}})["ok"], true);
  EXPECT_TRUE(peer_.wait_for([](const json& e) { return e.value("event", "") == "connected" && e.value("id", 0) == 2; },
                             15s, before));  // after a 100
  EXPECT_EQ(peer_.control({{"op", "stats"}})["mints"], 2);
}

// The forms that hide a secret from a redaction of the raw line, from the fake tool through
// the relay thread to the Node peer: no secret value in any frame, and what does go out.
TEST_F(Serve, NoSecretLeavesThroughTheNodeRelay) {
  RunningRelay relay(options());
  ASSERT_TRUE(peer_.wait_event("connected"));

  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job("job-1", "leaks")}})["ok"], true);
  const auto frames = peer_.frames(15);
  ASSERT_EQ(frames.size(), 15u);
  const auto event = [](const std::string& body) {
    return R"({"event":)" + body + R"(,"jobId":"job-1","type":"agent_event","v":1})";
  };
  const std::string key = event(R"({"delta":"[REDACTED-PRIVATE-KEY]","kind":"content_delta"})");
  EXPECT_EQ(std::vector<std::string>(frames.begin() + 1, frames.end()),
            (std::vector<std::string>{
                event(R"({"kind":"message_start"})"),
                event(R"({"delta":"line1\n[REDACTED-GH-TOKEN]","kind":"content_delta"})"),
                event(R"({"delta":"id [REDACTED-AWS-KEY] at postgres://app:[REDACTED-DSN-PW]@db/x","kind":"content_delta"})"),
                event(R"({"input":{"command":"curl -H [REDACTED-GH-TOKEN]","password":"[REDACTED-ENV]"},"kind":"tool_use","toolId":"tu1","toolName":"Bash"})"),
                event(R"({"kind":"tool_result","result":"export API_KEY=[REDACTED-ENV]","toolId":"tu1"})"),
                event(R"({"kind":"tool_result","result":"{\"aws_secret_access_key\": \"[REDACTED-AWS-SECRET]\"}","toolId":"tu1"})"),
                event(R"({"delta":"split [REDACTED-GH-TOKEN]","kind":"content_delta"})"),
                key, key, key, key,
                event(R"({"delta":"last [REDACTED-GH-TOKEN]\nmore","kind":"content_delta"})"),
                event(R"({"kind":"message_done"})"),
                R"({"jobId":"job-1","summary":"last [REDACTED-GH-TOKEN]","type":"agent_done","v":1})"}));
  for (const auto& f : frames) {
    for (const std::string secret : {"A1b2C3d4E5f6G7", "IOSFODNN7EXAMPLE", "s3cr3tpw", "hunter2", "wJalrXUtnFEMI",
                                     "b3BlbnNzaC1rZXktdjE", "QyNTUxOQAAACDk0f2m", "/home/dev"})
      EXPECT_EQ(f.find(secret), std::string::npos) << secret << " in " << f;
  }
}

// Secrets planted in JSON inside JSON, behind escapes after a stray quote, as numbers and in
// a failure text: after decoding every frame's JSON and escapes, no fragment of them is left.
TEST_F(Serve, NoNestedSecretLeavesThroughTheNodeRelay) {
  RunningRelay relay(options());
  ASSERT_TRUE(peer_.wait_event("connected"));

  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job("job-1", "nested")}})["ok"], true);
  const auto frames = peer_.frames(7);
  ASSERT_EQ(frames.size(), 7u);
  const auto last = json::parse(frames.back());
  EXPECT_EQ(last["type"], "agent_error");
  EXPECT_EQ(last["code"], "TOOL_FAILED");
  EXPECT_EQ(json::parse(frames[5])["event"]["input"], (json{{"api_token", "[REDACTED-ENV]"}, {"card", "[REDACTED-PAN]"}}));
  for (const auto& f : frames) {
    for (const auto& text : kf_core::assistant::testing::decoded_texts(json::parse(f))) {
      for (const std::string fragment : {"N3st3dT0k3n", "Pw0rdL3v3l3x", "Str4yQu0t3T0k3n", "Std3rrT0k3n", "4111111111111111",
                                         "987654321012", "AbCdEfGhIj"})
        EXPECT_EQ(text.find(fragment), std::string::npos) << fragment << " in " << f;
    }
  }
}

// The corpus of tool transcripts, each job replayed by the fake tool of its kind through
// the relay thread to the Node peer: after every decoding, no frame the peer received holds
// 8 characters of a planted secret.
TEST_F(Serve, NoCorpusSecretLeavesThroughTheNodeRelay) {
  using namespace kf_core::assistant::testing;
  const Corpus corpus = read_corpus(std::string(KF_TEST_DATA_DIR) + "/redaction_corpus.txt");
  ASSERT_TRUE(corpus.read);
  ScopedEnv codex{"KELPFORGE_AGENT_CODEX_BIN", kf_test::fake_agent_path()};
  ScopedEnv gemini{"KELPFORGE_AGENT_GEMINI_BIN", kf_test::fake_agent_path()};
  kf_test::TempDir dir;
  RunningRelay relay(options());
  ASSERT_TRUE(peer_.wait_event("connected"));

  for (std::size_t i = 0; i < corpus.jobs.size(); ++i) {
    const CorpusJob& run = corpus.jobs[i];
    SCOPED_TRACE(run.name);
    const auto folder = dir.path() / run.name;
    std::filesystem::create_directories(folder);
    {
      std::ofstream out(folder / "out");
      std::ofstream err(folder / "err");
      for (const auto& line : run.lines) (line.is_stderr ? err : out) << line.text << '\n';
      std::ofstream(folder / "exit") << run.exit_code;
    }
    const std::string id = "corpus-" + std::to_string(i);
    const std::size_t from = peer_.events().size();
    ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job(id, "replay:" + folder.string(), run.tool)}})["ok"], true);
    const auto end = peer_.wait_for(
        [&](const json& e) {
          if (e.value("event", "") != "frame") return false;
          const auto frame = json::parse(e.value("text", ""), nullptr, false);
          return frame.is_object() && frame.value("jobId", "") == id &&
                 (frame.value("type", "") == "agent_done" || frame.value("type", "") == "agent_error");
        },
        15s, from);
    ASSERT_TRUE(end);
    const auto last = json::parse((*end)["text"].get<std::string>());
    EXPECT_EQ(last["type"], run.exit_code == 0 ? "agent_done" : "agent_error");

    std::string leaks;
    for (std::size_t at = from; at < peer_.events().size(); ++at) {
      const auto& e = peer_.events()[at];
      if (e.value("event", "") != "frame") continue;
      const std::string frame = e.value("text", "");
      if (const auto piece = leaked_piece(frame, corpus.secrets)) leaks += "\n  " + *piece + " in " + frame;
    }
    EXPECT_TRUE(leaks.empty()) << leaks;
  }
}

}  // namespace
