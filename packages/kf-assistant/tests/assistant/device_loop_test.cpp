// The device loop with real threads: a scripted relay channel (waited on through its
// descriptor, as the loop waits on the relay socket) and a spawner whose jobs the test
// steers by prompt. Checks frame order, BUSY, cancel, disconnect, the stop signal, a
// failed send, and that every job the loop ends gets its one final frame.

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "kf_core/assistant/device_loop.hpp"
#include "kf_test/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kf_core::assistant::device;
using kf_core::assistant::StopSignal;
using kf_core::error::Error;
using nlohmann::json;

class FakeChannel {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PollResult> incoming;
    std::vector<std::string> sent;
    std::optional<std::size_t> fail_send_at;  // the index of the send that fails
    bool failing = false;                      // every send from then on fails (the link is gone)
    // Readable while `incoming` holds something: what the loop waits on.
    kf_core::util::UniqueFd readable{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    void mark(bool has_input) {
      std::uint64_t count = 1;
      if (has_input) (void)!::write(readable.get(), &count, sizeof count);
      else (void)!::read(readable.get(), &count, sizeof count);
    }
  };

  PollResult poll() {
    std::scoped_lock lock(shared_->mutex);
    if (shared_->incoming.empty()) return PollResult{PollResult::Nothing{}};
    PollResult out = std::move(shared_->incoming.front());
    shared_->incoming.pop_front();
    if (shared_->incoming.empty()) shared_->mark(false);
    return out;
  }

  std::expected<void, Error> send(std::string_view frame) {
    std::scoped_lock lock(shared_->mutex);
    if (shared_->fail_send_at && *shared_->fail_send_at == attempts_++) shared_->failing = true;
    if (shared_->failing) return std::unexpected(Error::msg("gone"));
    shared_->sent.emplace_back(frame);
    shared_->changed.notify_all();
    return {};
  }
  std::expected<void, Error> flush() { return {}; }
  bool output_pending() const { return false; }
  int wait_fd() const { return shared_->readable.get(); }
  std::optional<std::chrono::steady_clock::time_point> write_deadline() const { return std::nullopt; }

  void push(PollResult result) {
    std::scoped_lock lock(shared_->mutex);
    shared_->incoming.push_back(std::move(result));
    shared_->mark(true);
    shared_->changed.notify_all();
  }
  void push_frame(std::string text) { push(PollResult{PollResult::Frame{std::move(text)}}); }
  void push_closed() { push(PollResult{PollResult::Closed{}}); }

  std::vector<std::string> wait_sent(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, timeout, [&] { return shared_->sent.size() >= count; });
    return shared_->sent;
  }
  std::vector<std::string> sent() {
    std::scoped_lock lock(shared_->mutex);
    return shared_->sent;
  }
  void fail_send_at(std::size_t index) {
    std::scoped_lock lock(shared_->mutex);
    shared_->fail_send_at = index;
  }

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::size_t attempts_ = 0;
};
static_assert(RelayChannel<FakeChannel>);

struct SpawnerState {
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<int> saw_cancel{0};
};

// Jobs by prompt: "events" (two events, success), "wait" (until cancelled), "event-wait"
// (one event, then until cancelled), "fail".
class FakeSpawner {
 public:
  explicit FakeSpawner(std::shared_ptr<SpawnerState> state) : state_(std::move(state)) {}

  JobResult run(const AgentJob& job, const EventCallback& on_event, const CancelFlag& cancel) const {
    ++state_->started;
    JobResult result = RunOutcome{};
    const auto wait_for_cancel = [&] {
      if (kf_test::wait_for([&] { return cancel->load(); }, 10s, 5ms)) ++state_->saw_cancel;
      return std::unexpected(AgentFailure{"CANCELLED", "the job was cancelled"});
    };
    if (job.prompt == "events") {
      on_event(AgentStreamEvent::content_delta("one"));
      on_event(AgentStreamEvent::tool_use("t1", "Bash", json{{"cmd", "ls"}}));
      result = RunOutcome{std::nullopt, std::nullopt, "one"};
    } else if (job.prompt == "wait") {
      result = wait_for_cancel();
    } else if (job.prompt == "event-wait") {
      on_event(AgentStreamEvent::content_delta("first"));
      result = wait_for_cancel();
    } else if (job.prompt == "fail") {
      result = std::unexpected(AgentFailure{"TOOL_FAILED", "boom"});
    }
    ++state_->finished;
    return result;
  }

 private:
  std::shared_ptr<SpawnerState> state_;
};
static_assert(AgentSpawner<FakeSpawner>);

std::string job_frame(const std::string& id, const std::string& prompt) {
  return json{{"v", 1}, {"type", "agent_job"}, {"jobId", id}, {"prompt", prompt}, {"tool", "claude"}}.dump();
}
std::string cancel_frame(const std::string& id) { return json{{"v", 1}, {"type", "agent_cancel"}, {"jobId", id}}.dump(); }

std::vector<std::string> types(const std::vector<std::string>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    const auto v = json::parse(f);
    out.push_back(v.at("type").get<std::string>() +
                  (v.contains("event") ? ":" + v["event"]["kind"].get<std::string>() : "") +
                  (v.contains("code") ? ":" + v["code"].get<std::string>() : "") + "@" + v.at("jobId").get<std::string>());
  }
  return out;
}

class DeviceLoop : public ::testing::Test {
 protected:
  void start() {
    thread_ = std::thread([this] { run_device_loop(channel_, spawner_, *stop_, EndingsBox{endings_, "d1"}); });
  }
  void TearDown() override {
    stop_->request();
    if (thread_.joinable()) thread_.join();
    kf_test::wait_for([&] { return state_->finished.load() >= state_->started.load(); }, 10s, 5ms);
  }
  void join() { thread_.join(); }
  bool wait_finished(int n) {
    return kf_test::wait_for([&] { return state_->finished.load() >= n; }, 10s, 5ms);
  }

  FakeChannel channel_;
  std::shared_ptr<SpawnerState> state_ = std::make_shared<SpawnerState>();
  std::shared_ptr<const FakeSpawner> spawner_ = std::make_shared<const FakeSpawner>(state_);
  std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
  std::shared_ptr<JobEndings> endings_ = std::make_shared<JobEndings>();
  std::thread thread_;
};

TEST_F(DeviceLoop, AJobFromStartToDone) {
  start();
  channel_.push_frame(R"({"v":1,"type":"subscribed","deviceId":"d1"})");
  channel_.push_frame(job_frame("j1", "events"));
  const auto sent = channel_.wait_sent(6);
  EXPECT_EQ(types(sent), (std::vector<std::string>{"job_accepted@j1", "agent_event:message_start@j1",
                                                   "agent_event:content_delta@j1", "agent_event:tool_use@j1",
                                                   "agent_event:message_done@j1", "agent_done@j1"}));
  EXPECT_EQ(sent.back(), R"({"jobId":"j1","summary":"one","type":"agent_done","v":1})");
  EXPECT_EQ(sent[3], R"({"event":{"input":{"cmd":"ls"},"kind":"tool_use","toolId":"t1","toolName":"Bash"},"jobId":"j1","type":"agent_event","v":1})");

  // The device is idle again: the next job runs too.
  channel_.push_frame(job_frame("j2", "fail"));
  EXPECT_EQ(types(channel_.wait_sent(9)).back(), "agent_error:TOOL_FAILED@j2");
  channel_.push_closed();
  join();
  EXPECT_EQ(channel_.sent().size(), 9u);
}

TEST_F(DeviceLoop, BusyRefusesAndCancelEndsTheRunningJob) {
  start();
  channel_.push_frame(job_frame("j1", "wait"));
  channel_.wait_sent(2);
  channel_.push_frame(job_frame("j2", "events"));
  channel_.push_frame(cancel_frame("j2"));  // not the running job: nothing happens
  const auto busy = channel_.wait_sent(3);
  ASSERT_EQ(busy.size(), 3u);
  EXPECT_EQ(busy[2], R"({"code":"BUSY","jobId":"j2","message":"the device is already running a job","type":"agent_error","v":1})");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(state_->saw_cancel.load(), 0);

  channel_.push_frame(cancel_frame("j1"));
  const auto sent = channel_.wait_sent(4);
  EXPECT_EQ(types(sent), (std::vector<std::string>{"job_accepted@j1", "agent_event:message_start@j1",
                                                   "agent_error:BUSY@j2", "agent_error:CANCELLED@j1"}));
  EXPECT_EQ(state_->started.load(), 1);  // the refused job never ran
  channel_.push_closed();
  join();
}

TEST_F(DeviceLoop, MalformedFramesGetNoAnswer) {
  start();
  for (std::string text : {std::string("not json"), std::string(R"({"v":1,"type":"agent_job","jobId":"x"})"),
                           std::string(R"({"v":"1","type":"agent_job","jobId":"x","prompt":"p"})"),
                           std::string(R"({"v":1,"type":"no_device"})"), std::string(R"({"v":1,"type":"job_accepted","jobId":"j1"})"),
                           std::string(R"({"v":1,"type":"agent_cancel","jobId":"j1"})")}) {
    channel_.push_frame(text);
  }
  channel_.push_frame(job_frame("j1", "events"));
  const auto sent = channel_.wait_sent(6);
  EXPECT_EQ(types(sent).front(), "job_accepted@j1");
  channel_.push_closed();
  join();
  EXPECT_EQ(channel_.sent().size(), 6u);
}

TEST_F(DeviceLoop, ALostLinkCancelsTheJobAndItsEndingGoesFirstOnTheNextLink) {
  start();
  channel_.push_frame(job_frame("j1", "wait"));
  channel_.wait_sent(2);
  channel_.push_closed();
  join();
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(state_->saw_cancel.load(), 1);
  EXPECT_EQ(channel_.sent().size(), 2u);  // nothing more over the lost link
  ASSERT_EQ(endings_->size(), 1u);

  // The next link of the device carries the job's one final frame before anything else.
  FakeChannel next;
  next.push_frame(job_frame("j2", "events"));
  std::thread loop([&] { run_device_loop(next, spawner_, *stop_, EndingsBox{endings_, "d1"}); });
  const auto sent = next.wait_sent(7);
  next.push_closed();
  loop.join();
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[0], R"({"code":"CANCELLED","jobId":"j1","message":"the job was cancelled: the relay link was lost","type":"agent_error","v":1})");
  EXPECT_EQ(types(sent)[1], "job_accepted@j2");
  EXPECT_EQ(endings_->size(), 0u);
}

TEST_F(DeviceLoop, AnotherDevicesEndingsStayKept) {
  endings_->keep("d2", R"({"code":"CANCELLED","jobId":"x","message":"m","type":"agent_error","v":1})");
  start();
  channel_.push_frame(job_frame("j1", "events"));
  EXPECT_EQ(types(channel_.wait_sent(6)).front(), "job_accepted@j1");
  channel_.push_closed();
  join();
  EXPECT_EQ(endings_->take("d2").size(), 1u);
}

// A stop (the relay stopped, or replaced for a new token) ends the running job with one
// final frame that says why, over the link, before the loop lets the link go.
TEST_F(DeviceLoop, AStopEndsTheJobWithAFinalFrameThatSaysWhy) {
  start();
  channel_.push_frame(job_frame("j1", "wait"));
  channel_.wait_sent(2);
  stop_->request(kf_core::assistant::kNewTokenReason);
  join();
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(state_->saw_cancel.load(), 1);
  const auto sent = channel_.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], R"({"code":"CANCELLED","jobId":"j1","message":"the job was cancelled: the relay restarted with a new access token","type":"agent_error","v":1})");
  EXPECT_EQ(endings_->size(), 0u);
  // The worker's own result never follows it.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(channel_.sent().size(), 3u);
}

TEST_F(DeviceLoop, AStopWhileIdleSendsNothing) {
  start();
  std::this_thread::sleep_for(20ms);
  stop_->request();
  join();
  EXPECT_TRUE(channel_.sent().empty());
  EXPECT_EQ(endings_->size(), 0u);
}

// A stop whose final frame the link no longer takes keeps it for the next link.
TEST_F(DeviceLoop, AStopWhoseFinalFrameCannotGoKeepsIt) {
  channel_.fail_send_at(2);
  start();
  channel_.push_frame(job_frame("j1", "wait"));
  channel_.wait_sent(2);
  stop_->request();
  join();
  ASSERT_TRUE(wait_finished(1));
  const auto kept = endings_->take("d1");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], R"({"code":"CANCELLED","jobId":"j1","message":"the job was cancelled: the relay was stopped","type":"agent_error","v":1})");
}

TEST_F(DeviceLoop, AFailedSendEndsTheSessionAndCancelsTheJob) {
  channel_.fail_send_at(2);  // the job's first event
  start();
  channel_.push_frame(job_frame("j1", "event-wait"));
  join();
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(state_->saw_cancel.load(), 1);
  EXPECT_EQ(types(channel_.sent()), (std::vector<std::string>{"job_accepted@j1", "agent_event:message_start@j1"}));
  EXPECT_EQ(endings_->take("d1"), (std::vector<std::string>{R"({"code":"CANCELLED","jobId":"j1","message":"the job was cancelled: the relay link was lost","type":"agent_error","v":1})"}));
}

TEST_F(DeviceLoop, AFailedSendDropsTheRemainingActions) {
  channel_.fail_send_at(0);  // job_accepted
  start();
  channel_.push_frame(job_frame("j1", "events"));
  join();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(state_->started.load(), 0);  // StartJob came after the failed send
  EXPECT_TRUE(channel_.sent().empty());
  // The job was never started, but the platform waits for it: its ending is kept.
  EXPECT_EQ(endings_->take("d1").size(), 1u);
}

// A job's own final frame that the link cannot take is kept as it is.
TEST_F(DeviceLoop, AFinalFrameThatFailsIsKeptAsItIs) {
  channel_.fail_send_at(2);  // BUSY for the second job
  start();
  channel_.push_frame(job_frame("j1", "wait"));
  channel_.wait_sent(2);
  channel_.push_frame(job_frame("j2", "events"));
  join();
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(types(endings_->take("d1")), (std::vector<std::string>{"agent_error:BUSY@j2", "agent_error:CANCELLED@j1"}));
}

// Emits a large tool_use event and a large content delta, then succeeds.
struct LargeEventSpawner {
  JobResult run(const AgentJob&, const EventCallback& on_event, const CancelFlag&) const {
    json input = json::object();
    for (int i = 0; i < 20000; ++i) input["k" + std::to_string(i)] = i;
    on_event(AgentStreamEvent::tool_use("tu", "Edit", std::move(input)));
    on_event(AgentStreamEvent::content_delta(std::string(300'000, 'a')));
    return RunOutcome{};
  }
};
static_assert(AgentSpawner<LargeEventSpawner>);

// The worker queue's bound counts what its items hold: an event weighs at least the heap
// its frame and job id keep, however the frame's text grew while it was written.
TEST(WorkerQueue, AnEventWeighsAtLeastWhatItsFrameHolds) {
  auto [tx, rx] = kf_core::assistant::make_queue<WorkerItem>();
  auto job = std::make_shared<const kf_core::assistant::protocol::AgentJob>();
  run_job_worker<LargeEventSpawner>(tx, "j1", job, std::make_shared<const LargeEventSpawner>(),
                                    std::make_shared<std::atomic<bool>>(false));
  for (int i = 0; i < 2; ++i) {
    const std::size_t before = rx.queued_bytes();
    auto got = rx.try_receive();
    ASSERT_EQ(got.status, decltype(rx)::Status::Item);
    const std::size_t weight = before - rx.queued_bytes();
    const auto* event = std::get_if<WorkerMsg::Event>(&got.item->msg.value);
    ASSERT_NE(event, nullptr);
    EXPECT_GE(weight, event->frame.capacity() + got.item->job_id.capacity()) << event->frame.size();
  }
}

TEST(WorkerQueue, SendersReceiverAndDisconnect) {
  auto [tx, rx] = kf_core::assistant::make_queue<int>();
  auto tx2 = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx2.send(2));
  EXPECT_EQ(rx.try_receive().item, 1);
  EXPECT_EQ(rx.try_receive().item, 2);
  EXPECT_EQ(rx.try_receive().status, decltype(rx)::Status::Empty);
  tx.reset();
  EXPECT_EQ(rx.receive_for(10ms).status, decltype(rx)::Status::Empty);
  std::thread late([tx2 = std::move(tx2)]() mutable {
    std::this_thread::sleep_for(20ms);
    (void)tx2.send(3);
  });
  auto got = rx.receive_for(5s);
  EXPECT_EQ(got.item, 3);
  late.join();
  EXPECT_EQ(rx.receive_for(5s).status, decltype(rx)::Status::Disconnected);

  auto [tx3, rx3] = kf_core::assistant::make_queue<int>();
  { auto gone = std::move(rx3); }
  EXPECT_FALSE(tx3.send(1));
}

}  // namespace
