// The device loop while a job floods it with events faster than the link takes them: the
// link is still read (a cancel arrives, the stop flag is seen) and the events waiting for
// the link stay bounded, because the job's worker waits for room.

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
using kf_core::error::Error;
using nlohmann::json;

// A link that takes every frame a little slowly and keeps only the frames that are not
// content deltas (there are too many of those to keep).
class SlowChannel {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> incoming;
    std::vector<std::string> kept;
    std::size_t deltas = 0;
    kf_core::util::UniqueFd readable{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // while incoming holds frames
  };

  PollResult poll() {
    std::scoped_lock lock(shared_->mutex);
    if (shared_->incoming.empty()) return PollResult{PollResult::Nothing{}};
    std::string text = std::move(shared_->incoming.front());
    shared_->incoming.pop_front();
    if (shared_->incoming.empty()) {
      std::uint64_t count = 0;
      (void)!::read(shared_->readable.get(), &count, sizeof count);
    }
    return PollResult{PollResult::Frame{std::move(text)}};
  }
  std::expected<void, Error> flush() { return {}; }
  bool output_pending() const { return false; }
  int wait_fd() const { return shared_->readable.get(); }
  std::optional<std::chrono::steady_clock::time_point> write_deadline() const { return std::nullopt; }

  std::expected<void, Error> send(std::string_view frame) {
    std::this_thread::sleep_for(50us);
    std::scoped_lock lock(shared_->mutex);
    if (frame.find("\"content_delta\"") != std::string_view::npos) {
      ++shared_->deltas;
    } else {
      shared_->kept.emplace_back(frame);
    }
    shared_->changed.notify_all();
    return {};
  }

  void push(std::string text) {
    std::scoped_lock lock(shared_->mutex);
    shared_->incoming.push_back(std::move(text));
    const std::uint64_t one = 1;
    (void)!::write(shared_->readable.get(), &one, sizeof one);
    shared_->changed.notify_all();
  }
  std::size_t deltas() {
    std::scoped_lock lock(shared_->mutex);
    return shared_->deltas;
  }
  bool wait_kept(const std::function<bool(const std::vector<std::string>&)>& done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return done(shared_->kept); });
  }

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};
static_assert(RelayChannel<SlowChannel>);

struct FloodState {
  std::atomic<std::size_t> produced{0};
  std::atomic<bool> finished{false};
};

// Emits 1000-character deltas as fast as the callback returns, until cancelled.
class FloodSpawner {
 public:
  explicit FloodSpawner(std::shared_ptr<FloodState> state) : state_(std::move(state)) {}
  JobResult run(const AgentJob&, const EventCallback& on_event, const CancelFlag& cancel) const {
    const std::string text(1000, 'a');
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!cancel->load() && std::chrono::steady_clock::now() < deadline) {
      on_event(AgentStreamEvent::content_delta(text));
      ++state_->produced;
    }
    state_->finished = true;
    return std::unexpected(AgentFailure{"CANCELLED", "the job was cancelled"});
  }

 private:
  std::shared_ptr<FloodState> state_;
};

std::string job_frame() {
  return json{{"v", 1}, {"type", "agent_job"}, {"jobId", "j1"}, {"prompt", "flood"}, {"tool", "claude"}}.dump();
}

bool has_text(const std::vector<std::string>& frames, std::string_view part) {
  for (const auto& f : frames)
    if (f.find(part) != std::string::npos) return true;
  return false;
}

// How many events the worker may be ahead of the link: the queue's bytes in these events
// (an event weighs its text and a little more), plus the one the worker holds.
std::size_t max_ahead() { return kWorkerQueueBytes / 1000 + 2; }

TEST(DeviceLoopFlood, ACancelIsReadAndTheQueueStaysBounded) {
  SlowChannel channel;
  auto state = std::make_shared<FloodState>();
  auto spawner = std::make_shared<const FloodSpawner>(state);
  auto stop = std::make_shared<kf_core::assistant::StopSignal>();
  std::thread loop([&] { run_device_loop(channel, spawner, *stop); });

  channel.push(job_frame());
  // Let the flood fill whatever it can, watching how far the worker runs ahead.
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  std::size_t widest = 0;
  while (std::chrono::steady_clock::now() < until) {
    const std::size_t produced = state->produced.load();
    const std::size_t sent = channel.deltas();
    widest = std::max(widest, produced > sent ? produced - sent : 0);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GT(channel.deltas(), 0u);
  EXPECT_LE(widest, max_ahead());

  channel.push(R"({"v":1,"type":"agent_cancel","jobId":"j1"})");
  const bool cancelled = channel.wait_kept([](const auto& kept) { return has_text(kept, "CANCELLED"); }, 30s);
  stop->request();
  loop.join();
  ASSERT_TRUE(cancelled) << "the cancel was never read while the job flooded the loop";
  EXPECT_TRUE(kf_test::wait_for([&] { return state->finished.load(); }, 10s, 5ms));
}

TEST(DeviceLoopFlood, TheStopFlagIsSeenAndTheWorkerLetGo) {
  SlowChannel channel;
  auto state = std::make_shared<FloodState>();
  auto spawner = std::make_shared<const FloodSpawner>(state);
  auto stop = std::make_shared<kf_core::assistant::StopSignal>();
  std::atomic<bool> returned{false};
  std::thread loop([&] {
    run_device_loop(channel, spawner, *stop);
    returned = true;
  });
  channel.push(job_frame());
  kf_test::wait_for([&] { return channel.deltas() >= 100; }, 10s, 5ms);
  ASSERT_GE(channel.deltas(), 100u);

  stop->request();
  EXPECT_TRUE(kf_test::wait_for([&] { return returned.load(); }, 30s, 5ms)) << "the loop did not see its stop flag while the job flooded it";
  loop.join();
  // The worker that waited for room is let go and sees its cancel flag.
  EXPECT_TRUE(kf_test::wait_for([&] { return state->finished.load(); }, 10s, 5ms));
}

}  // namespace
