// agent_relay_start and agent_relay_stop against the Node relay peer: argument checks,
// keeping or replacing the running relay, stopping it, the poisoned lock, the named
// thread, and one job on the whole road from the command to "agent_done".

#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kf_test/process.hpp"
#include "agent_relay/commands.hpp"
#include "kf_core/util/sha256.hpp"
#include "kf_test/relay_peer.hpp"
#include "kf_test/scoped_env.hpp"
#include "kf_test/temp_dir.hpp"
#include "kf_test/wait_for.hpp"

namespace kelpforge_app_lib::agent_relay {

// Hands a test the finished_ flag of a relay thread. The shared pointer keeps the flag readable
// after the state has let go of its RelayThread.
struct RelayThreadTestAccess {
  static std::shared_ptr<const std::atomic<bool>> finished_flag(const RelayThread& thread) { return thread.finished_; }
};

namespace {

using namespace std::chrono_literals;
using kf_test::RelayPeer;
using kf_core::token::BearerToken;
using nlohmann::json;

// What the state had recorded at one moment, copied so that a test can still look at a relay after
// it was replaced or stopped. Two snapshots show the same relay when their stop pointers are
// equal.
struct Snapshot {
  std::string device_id;
  std::shared_ptr<kf_core::assistant::StopSignal> stop;
  kf_core::util::Sha256Digest token_sha256;
  std::shared_ptr<const std::atomic<bool>> finished;
};

// Gives each test its own peer and its own relay state, and collects the finished flags of the
// relays it started so that TearDown can wait for their threads.
class AgentRelayCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.ok()) << peer_.failure(); }

  void TearDown() override {
    // Stopping may fail only in the test that poisoned the lock and said so through poisoned_.
    EXPECT_TRUE(agent_relay_stop(state_).has_value() || poisoned_);
    for (const auto& finished : threads_) EXPECT_TRUE(kf_test::wait_for([&] { return finished->load(); })) << "a relay thread is still running";
  }

  // Starts a relay against the peer and notes the flag of whatever is recorded afterwards. A start
  // that keeps the running relay adds the same flag again, which does no harm because the flags
  // are only read.
  std::expected<void, RelayError> start(std::string_view device_id, std::string token) {
    auto result = agent_relay_start(state_, device_id, BearerToken(std::move(token)), peer_.base_url());
    if (auto snap = snapshot()) threads_.push_back(snap->finished);
    return result;
  }

  // Copies the recorded relay under the state's lock, which is released on return. Answers nullopt
  // both for a poisoned lock and when no relay is recorded.
  std::optional<Snapshot> snapshot() {
    auto guard = state_.lock();
    if (!guard || !guard->handler()) return std::nullopt;
    const auto& h = *guard->handler();
    return Snapshot{h.device_id, h.stop, h.token_sha256, RelayThreadTestAccess::finished_flag(h.join_handle)};
  }

  // The peer's own count of mint requests, used to tell how many relays really went to work.
  std::size_t mints() { return peer_.control({{"op", "stats"}}).value("mints", std::size_t{0}); }

  RelayPeer peer_;
  AgentRelayState state_;
  std::vector<std::shared_ptr<const std::atomic<bool>>> threads_;
  bool poisoned_ = false;
};

TEST_F(AgentRelayCommands, ArgumentsAreCheckedBeforeAnythingHappens) {
  struct Case {
    std::string device_id;
    std::string token;
    std::string_view want;
  };
  // The lengths are one above the limits: 257 characters remain after the outer spaces are
  // trimmed, and 8193 exceeds the token's 8192. The row with both arguments bad shows that the
  // device id is checked first. The explicit length of 4 keeps the zero byte, where a plain
  // literal would end at "to" and pass as a token.
  const Case cases[] = {
      {"", "t", "invalid device_id"},
      {" \t\n", "t", "invalid device_id"},
      {"\u3000\u2028", "t", "invalid device_id"},
      {" " + std::string(257, 'd') + " ", "t", "invalid device_id"},
      {"d1", "", "invalid auth_token"},
      {"d1", std::string(8193, 't'), "invalid auth_token"},
      {"   ", "", "invalid device_id"},
      // A token that could never go out in a header is refused here, not retried forever.
      {"d1", "tok\r\nX-Evil: 1", "invalid auth_token"},
      {"d1", "tok\n", "invalid auth_token"},
      {"d1", "\rtok", "invalid auth_token"},
      {"d1", "to\tk", "invalid auth_token"},
      {"d1", std::string("to\0k", 4), "invalid auth_token"},
      {"d1", "tok\x7f", "invalid auth_token"},
      {"d1", "tok\u0085", "invalid auth_token"},
      {"d1", "tok\x1b[0m", "invalid auth_token"},
  };
  for (const auto& c : cases) {
    auto result = start(c.device_id, c.token);
    ASSERT_FALSE(result) << c.device_id.size();
    EXPECT_EQ(result.error().message(), c.want);
  }
  // A refusal must leave no trace: no relay recorded and no request at the peer.
  EXPECT_FALSE(state_.running());
  EXPECT_EQ(mints(), 0u);
}

TEST_F(AgentRelayCommands, LimitsAreInclusiveAndOnlyTheDeviceIdIsTrimmed) {
  const std::string device(256, 'd');
  const std::string token(8192, 't');
  // The argument is 259 characters long, but the tab and the two spaces do not count, so the id is
  // exactly at its limit of 256.
  ASSERT_TRUE(start("\t" + device + "  ", token).has_value());
  auto snap = snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->device_id, device);
  EXPECT_EQ(snap->token_sha256, kf_core::util::sha256(std::string_view(token)));

  ASSERT_TRUE(start("d1", "t\u00e9k\u00a0\u2028").has_value());  // non-ASCII that is no control character
  ASSERT_TRUE(start(" d1 ", " tok").has_value());
  snap = snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->device_id, "d1");
  EXPECT_EQ(snap->token_sha256, kf_core::util::sha256(std::string_view(" tok")));
  auto mint = peer_.wait_for([](const json& e) { return e.value("event", "") == "mint" && e.value("body", "") == R"({"deviceId":"d1"})"; });
  ASSERT_TRUE(mint);
  bool bearer = false;
  // The two spaces are intended: one separates the scheme from the token, the other is the token's
  // own first character.
  for (const auto& h : (*mint)["headers"]) bearer = bearer || (h[0] == "Authorization" && h[1] == "Bearer  tok");
  EXPECT_TRUE(bearer) << mint->dump();
}

TEST_F(AgentRelayCommands, SameDeviceAndTokenKeepTheRunningRelay) {
  ASSERT_TRUE(start("d1", "token-a").has_value());
  const auto first = snapshot();
  ASSERT_TRUE(first);
  // The first relay has to be connected, and so has minted, before the repeated starts; the count
  // below then speaks only of them.
  ASSERT_TRUE(peer_.wait_event("connected"));
  ASSERT_TRUE(start("  d1\t", "token-a").has_value());
  ASSERT_TRUE(start("d1", "token-a").has_value());
  const auto again = snapshot();
  ASSERT_TRUE(again);
  // The same signal object, not merely an equal one, shows that the relay was kept.
  EXPECT_EQ(again->stop, first->stop);
  EXPECT_FALSE(first->stop->requested());
  // Leaves half a second for a wrongly started second relay to mint before the count is read.
  peer_.drain(500ms);
  EXPECT_EQ(mints(), 1u);
}

TEST_F(AgentRelayCommands, ANewTokenOrDeviceReplacesTheRelay) {
  ASSERT_TRUE(start("d1", "token-a").has_value());
  const auto first = snapshot();
  ASSERT_TRUE(peer_.wait_event("connected"));

  // Only the token changes here, and further down only the device id, so each is shown to replace
  // the relay by itself.
  ASSERT_TRUE(start("d1", "token-b").has_value());
  const auto second = snapshot();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->stop->requested());
  EXPECT_FALSE(second->stop->requested());
  EXPECT_NE(second->stop, first->stop);
  EXPECT_EQ(second->token_sha256, kf_core::util::sha256(std::string_view("token-b")));
  // The start does not have to wait for the old thread, so its end is polled for.
  EXPECT_TRUE(kf_test::wait_for([&] { return first->finished->load(); }));
  // The old relay leaves its link; the new one mints with the new token.
  EXPECT_TRUE(peer_.wait_for([](const json& e) { return e.value("event", "") == "closed" && e.value("id", 0) == 1; }));
  auto mint = peer_.wait_for([](const json& e) { return e.value("event", "") == "mint" && e.value("n", 0) == 2; });
  ASSERT_TRUE(mint);
  EXPECT_NE(mint->dump().find("Bearer token-b"), std::string::npos);

  ASSERT_TRUE(start("d2", "token-b").has_value());
  const auto third = snapshot();
  ASSERT_TRUE(third);
  EXPECT_TRUE(second->stop->requested());
  EXPECT_EQ(third->device_id, "d2");
  EXPECT_TRUE(kf_test::wait_for([&] { return second->finished->load(); }));
}

// A new access token while a job runs: the old relay ends the job with one final frame
// that says why, over its own link before it lets the link go; the new relay sends no
// other one for it.
TEST_F(AgentRelayCommands, ATokenRefreshEndsTheRunningJobWithOneFinalFrame) {
  // The job's tool is the test's fake agent, and the variable is restored at the end of the scope.
  // The prompt "sleep" keeps the job running until the token changes.
  const kf_test::ScopedEnv tool("KELPFORGE_AGENT_CLAUDE_BIN", kf_test::fake_agent_path());
  ASSERT_TRUE(start("d1", "token-a").has_value());
  ASSERT_TRUE(peer_.wait_event("connected"));
  const json job = {{"v", 1}, {"type", "agent_job"}, {"jobId", "job-1"}, {"tool", "claude"}, {"prompt", "sleep"}};
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job.dump()}})["ok"], true);
  // The three frames prove that the job is under way. Without this wait the new token could arrive
  // before there is a job to cancel.
  ASSERT_EQ(peer_.frames(3).size(), 3u);  // accepted, message_start, "started"

  ASSERT_TRUE(start("d1", "token-b").has_value());
  ASSERT_TRUE(peer_.wait_for([](const json& e) { return e.value("event", "") == "connected" && e.value("id", 0) == 2; }));
  ASSERT_TRUE(peer_.wait_for([](const json& e) { return e.value("event", "") == "closed" && e.value("id", 0) == 1; }));
  peer_.drain(300ms);  // whatever else would come for the job

  // The position in the peer's event list serves as the time: the final frame must have a lower
  // index than the closing of link 1. Both indexes start at 0, so a close that was not found would
  // fail the comparison instead of passing it.
  std::vector<json> finals;
  std::size_t final_at = 0;
  std::size_t closed_at = 0;
  const auto events = peer_.events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e.value("event", "") == "closed" && e.value("id", 0) == 1) closed_at = i;
    if (e.value("event", "") != "frame") continue;
    const auto frame = json::parse(e.value("text", "{}"));
    if (frame.value("type", "") == "agent_error" || frame.value("type", "") == "agent_done") {
      finals.push_back(e);
      final_at = i;
    }
  }
  ASSERT_EQ(finals.size(), 1u) << "exactly one final frame for the job";
  EXPECT_EQ(finals[0]["id"], 1);
  EXPECT_LT(final_at, closed_at) << "sent before the old link closed";
  // The whole text can be compared because nlohmann's default object sorts its keys, which puts
  // "code" first and "v" last.
  EXPECT_EQ(finals[0]["text"], R"({"code":"CANCELLED","jobId":"job-1","message":"the job was cancelled: the relay restarted with a new access token","type":"agent_error","v":1})");
}

// The link is already gone when the token changes: the job's ending goes first on the
// new relay's link.
TEST_F(AgentRelayCommands, AnEndingTheOldLinkCouldNotTakeGoesFirstOnTheNewOne) {
  const kf_test::ScopedEnv tool("KELPFORGE_AGENT_CLAUDE_BIN", kf_test::fake_agent_path());
  ASSERT_TRUE(start("d1", "token-a").has_value());
  ASSERT_TRUE(peer_.wait_event("connected"));
  const json job = {{"v", 1}, {"type", "agent_job"}, {"jobId", "job-1"}, {"tool", "claude"}, {"prompt", "sleep"}};
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job.dump()}})["ok"], true);
  ASSERT_EQ(peer_.frames(3).size(), 3u);
  // The peer cuts the link while the tool still runs, so the job's ending has no link to go out on
  // until the second relay connects.
  ASSERT_EQ(peer_.control({{"op", "drop"}})["ok"], true);
  ASSERT_TRUE(peer_.wait_for([](const json& e) { return e.value("event", "") == "closed" && e.value("id", 0) == 1; }));

  ASSERT_TRUE(start("d1", "token-b").has_value());
  auto first = peer_.wait_for([](const json& e) { return e.value("event", "") == "frame" && e.value("id", 0) == 2; });
  ASSERT_TRUE(first);
  // The reason names the lost link and not the new token, since the link went first.
  EXPECT_EQ((*first)["text"], R"({"code":"CANCELLED","jobId":"job-1","message":"the job was cancelled: the relay link was lost","type":"agent_error","v":1})");
  peer_.drain(300ms);
  // Three frames from the first link and the one ending on the second. The pause before it lets a
  // duplicate ending arrive and be counted.
  EXPECT_EQ(peer_.count("frame"), 4u);
}

TEST_F(AgentRelayCommands, StopForgetsTheRelayWithoutWaiting) {
  EXPECT_TRUE(agent_relay_stop(state_).has_value());  // nothing recorded: still null
  ASSERT_TRUE(start("d1", "t").has_value());
  // Taken before the stop, because afterwards the state no longer leads to the relay's signal and
  // flag.
  const auto snap = snapshot();
  ASSERT_TRUE(snap);
  ASSERT_TRUE(peer_.wait_event("connected"));
  EXPECT_TRUE(agent_relay_stop(state_).has_value());
  // The state is empty as soon as the command returns, while the thread's end is waited for
  // separately below.
  EXPECT_FALSE(state_.running());
  EXPECT_TRUE(snap->stop->requested());
  EXPECT_TRUE(kf_test::wait_for([&] { return snap->finished->load(); }));
  EXPECT_TRUE(peer_.wait_event("closed"));
}

TEST_F(AgentRelayCommands, ConcurrentStartsStartOneRelay) {
  // Holds both threads until each has arrived, so that the two starts overlap as closely as
  // possible.
  std::barrier sync(2);
  std::expected<void, RelayError> a, b;
  std::thread other([&] {
    sync.arrive_and_wait();
    // Calls the command directly: the fixture's start also appends to threads_, which two threads
    // must not do at once.
    a = agent_relay_start(state_, "d1", BearerToken("same"), peer_.base_url());
  });
  sync.arrive_and_wait();
  b = agent_relay_start(state_, "d1", BearerToken("same"), peer_.base_url());
  other.join();
  EXPECT_TRUE(a.has_value());
  EXPECT_TRUE(b.has_value());
  const auto snap = snapshot();
  ASSERT_TRUE(snap);
  // Done by hand, since neither call went through the fixture's start; TearDown would otherwise
  // not wait for this thread.
  threads_.push_back(snap->finished);
  ASSERT_TRUE(peer_.wait_event("connected"));
  peer_.drain(500ms);
  // If both starts had launched a relay, the peer would have counted two mints.
  EXPECT_EQ(mints(), 1u);
  EXPECT_FALSE(snap->stop->requested());
}

TEST_F(AgentRelayCommands, AFinishedThreadIsReplacedEvenForTheSameArguments) {
  ASSERT_TRUE(start("d1", "t").has_value());
  const auto first = snapshot();
  ASSERT_TRUE(first);
  // Requesting the stop on the signal itself, and not through agent_relay_stop, leaves the relay
  // recorded in the state.
  first->stop->request();  // the thread ends while still recorded
  ASSERT_TRUE(kf_test::wait_for([&] { return first->finished->load(); }));
  ASSERT_TRUE(start("d1", "t").has_value());
  const auto second = snapshot();
  ASSERT_TRUE(second);
  // Device and token are the same as before, so only the finished thread can be the reason for a
  // new relay.
  EXPECT_NE(second->stop, first->stop);
  EXPECT_FALSE(second->stop->requested());
}

TEST_F(AgentRelayCommands, APoisonedLockAnswersBothCommands) {
  try {
    auto guard = state_.lock();
    ASSERT_TRUE(guard.has_value());
    // Thrown while guard is alive, so the guard is destroyed during unwinding; that is what
    // poisons the lock.
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  // Tells TearDown to accept the error that agent_relay_stop will now return.
  poisoned_ = true;
  // No relay gets recorded and snapshot answers nullopt, so the fixture has no thread to wait for.
  EXPECT_EQ(start("d1", "t").error().message(), "agent-relay state poisoned");
  EXPECT_EQ(agent_relay_stop(state_).error().message(), "agent-relay state poisoned");
  // The arguments are still checked first.
  EXPECT_EQ(start("", "t").error().message(), "invalid device_id");
  EXPECT_EQ(mints(), 0u);
}

TEST_F(AgentRelayCommands, TheRelayThreadIsNamed) {
  ASSERT_TRUE(start("d1", "t").has_value());
  // Linux lists each thread of the process under /proc/self/task, with its name in comm. A name
  // holds at most 15 characters there, and "kf-agent-relay" has 14, so it appears uncut.
  const auto named = [] {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == "kf-agent-relay") return true;
    }
    return false;
  };
  // Polled, because the new thread may not carry its name yet when the start returns.
  EXPECT_TRUE(kf_test::wait_for(named));
  const auto snap = snapshot();
  ASSERT_TRUE(agent_relay_stop(state_).has_value());
  EXPECT_TRUE(kf_test::wait_for([&] { return snap->finished->load(); }));
  // The thread marks itself finished just before it returns, so it may linger for a moment.
  EXPECT_TRUE(kf_test::wait_for([&] { return !named(); }));
}

TEST_F(AgentRelayCommands, AJobOnTheWholeRoad) {
  const kf_test::ScopedEnv tool("KELPFORGE_AGENT_CLAUDE_BIN", kf_test::fake_agent_path());
  ASSERT_TRUE(start("device-7", "access").has_value());
  ASSERT_TRUE(peer_.wait_event("connected"));
  const json job = {{"v", 1}, {"type", "agent_job"}, {"jobId", "job-1"}, {"tool", "claude"}, {"prompt", "hello"}};
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job.dump()}})["ok"], true);
  // Looks for the quoted type inside the raw frame text, so the earlier frames of the job are
  // passed over.
  auto done = peer_.wait_for([](const json& e) {
    return e.value("event", "") == "frame" && e.value("text", "").find("\"agent_done\"") != std::string::npos;
  });
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["text"], R"({"jobId":"job-1","summary":"All done.","type":"agent_done","v":1})");
  // Counts every frame received up to then, the agent_done included.
  EXPECT_EQ(peer_.count("frame"), 8u);
}

// The application exits during a job: the relay is told to stop and the tool ends with
// every process it started, also one in a session of its own.
TEST_F(AgentRelayCommands, ShutDownEndsTheRunningToolAndWhatItStarted) {
  const kf_test::ScopedEnv tool("KELPFORGE_AGENT_CLAUDE_BIN", kf_test::fake_agent_path());
  const kf_test::TempDir dir("kf-relay");
  // The prompt carries this path to the fake agent, and the process ids to watch are read back
  // from the file.
  const std::string pids_file = dir.file("pids").string();

  ASSERT_TRUE(start("device-7", "access").has_value());
  ASSERT_TRUE(peer_.wait_event("connected"));
  const json job = {{"v", 1}, {"type", "agent_job"}, {"jobId", "job-1"}, {"tool", "claude"}, {"prompt", "pids:" + pids_file}};
  ASSERT_EQ(peer_.control({{"op", "send"}, {"text", job.dump()}})["ok"], true);
  // All three processes must exist before the shut-down; otherwise the check that they are gone
  // would prove nothing.
  const auto pids = kf_test::wait_for_pids(pids_file, 3);
  ASSERT_EQ(pids.size(), 3u);
  const auto snap = snapshot();
  ASSERT_TRUE(snap);

  // TearDown still calls agent_relay_stop after this, so stopping has to succeed on a state that
  // was already shut down.
  state_.shut_down();
  EXPECT_FALSE(state_.running());
  EXPECT_TRUE(snap->stop->requested());
  // Watches the ids themselves and not the relay, so a process that left the tool's session is
  // covered too.
  EXPECT_TRUE(kf_test::all_gone_within(pids, 20s)) << "the tool or a process it started outlived the shut-down";
  EXPECT_TRUE(kf_test::wait_for([&] { return snap->finished->load(); }));
  // The job's worker forgets the tool once it has reaped it, which may come just after.
  EXPECT_TRUE(kf_test::wait_for([&] { return state_.tools()->size() == 0u; }));
}

}  // namespace
}  // namespace kelpforge_app_lib::agent_relay
