#pragma once
// The loop that drives one relay connection on the relay thread: it forwards what job
// workers report, reads the link, feeds both into the DeviceSession and carries out its
// actions. One job worker thread per job; workers are never joined: each owns (by
// reference counting) everything it touches, and its sends fail quietly once the loop
// has gone. The worker queue is bounded: a worker whose events pile up waits for room
// (or for its cancel), and each turn forwards a bounded share, so the link is read and
// the stop flag seen however fast a job produces.
//
// The loop waits once for whatever comes first: input on the link, room for a frame
// partly written, a worker message, the stop signal, or the next deadline (the link's
// write deadline); with none of them pending it sleeps. Every line goes out as soon as it
// is there; a frame the peer does not take stays in the channel while the loop goes on
// reading (cancels, pings).
//
// Every job the loop ends gets exactly one final frame: a stop ends the running job with
// an "agent_error" that says why, sent before the link is let go; where the link is gone
// (or does not take it), the frame is kept for the next link of the device.

#include <chrono>
#include <concepts>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "kf_core/assistant/device.hpp"
#include "kf_core/assistant/held_text.hpp"
#include "kf_core/assistant/job_endings.hpp"
#include "kf_core/assistant/loop_wait.hpp"
#include "kf_core/assistant/queue.hpp"
#include "kf_core/assistant/stop_signal.hpp"
#include "kf_core/util/os_error.hpp"

namespace kf_core::assistant::device {

using WorkerSender = QueueSender<WorkerItem>;
using WorkerReceiver = QueueReceiver<WorkerItem>;

// The code and message of a job whose worker could not run it.
inline constexpr std::string_view kWorkerFailedCode = "SPAWN_FAILED";

// The events waiting for the relay thread, in bytes (event_weight, the memory they hold):
// past this a job's worker waits for room (and with it the tool), unless its job is
// cancelled. Over a thousand ordinary events, but only one frame near the line limit;
// a peer that stops reading holds this much, the frame the worker waits with and the
// frame the channel keeps.
inline constexpr std::size_t kWorkerQueueBytes = 1'048'576;
// One turn of the loop forwards at most this many worker messages, or for at most this
// long, so that the link is read (pings, cancels) and the stop flag is seen between them
// even while a tool floods its output.
inline constexpr std::size_t kDrainItemsPerTurn = 256;
inline constexpr std::chrono::milliseconds kDrainTimePerTurn{50};
// One turn reads at most this many frames of the link before it forwards again.
inline constexpr std::size_t kFramesPerTurn = 64;
// Without a stop descriptor to wait on (the system refused one), the longest the loop
// waits before it looks at the stop flag; without a queue descriptor, before it looks at
// the queue.
inline constexpr std::chrono::milliseconds kNoStopFdWait{200};
inline constexpr std::chrono::milliseconds kNoQueueFdWait{20};
// When the loop ends its job itself, how long its final frame may take to go out while
// the link keeps taking bytes, and how long the link may take none: then the frame is
// kept for the next link instead.
inline constexpr std::chrono::milliseconds kEndingFlushBound{1000};
inline constexpr std::chrono::milliseconds kEndingStallBound{20};

// One job, on its own thread: runs the spawner and reports every event, then the result.
// Sends that fail (the loop has ended) are ignored.
template <AgentSpawner S>
void run_job_worker(const WorkerSender& tx, const std::string& job_id, const std::shared_ptr<const AgentJob>& job,
                    const std::shared_ptr<const S>& spawner, const CancelFlag& cancel) {
  const EventCallback on_event = [tx, job_id, cancel](AgentStreamEvent event) {
    // The event goes before the wait for room: the queue holds its frame alone.
    std::string frame = protocol::agent_event_frame(job_id, AgentStreamEvent(std::move(event)));
    give_back_slack(frame);  // a large frame written member by member holds up to twice its bytes
    const std::size_t weight = event_weight(job_id, frame);
    (void)tx.send_within_capacity(WorkerItem::event(job_id, std::move(frame)), weight, cancel.get());
  };
  JobResult result = std::unexpected(AgentFailure{std::string(kWorkerFailedCode), "the job worker failed"});
  try {
    result = spawner->run(*job, on_event, cancel);
  } catch (const std::exception& e) {
    result = std::unexpected(AgentFailure{std::string(kWorkerFailedCode), fmt::format("the job worker failed: {}", e.what())});
  } catch (...) {
  }
  (void)tx.send(WorkerItem::done(job_id, std::move(result)));
}

// Runs the session on one input and carries out its actions in order. False when a send
// failed: the running job is then cancelled, the closed flag set, the remaining actions
// dropped, and the loop must end. What the platform still waits for goes to `endings`:
// the frame that failed when it was a job's last, and an ending for the job that can no
// longer go on.
template <RelayChannel C, AgentSpawner S>
[[nodiscard]]
bool apply(DeviceSession& session, DeviceInput input, C& channel, const std::shared_ptr<const S>& spawner,
           const WorkerSender& tx, CancelFlag& cancel_slot, bool& closed, const EndingsBox& endings) {
  for (DeviceAction& action : session.on_input(std::move(input))) {
    if (auto* send = std::get_if<DeviceAction::Send>(&action.value)) {
      if (!channel.send(send->frame)) {
        if (cancel_slot) cancel_slot->store(true, std::memory_order_seq_cst);
        closed = true;
        if (send->final) endings.keep(std::move(send->frame));
        if (session.busy()) {
          endings.keep(protocol::agent_error_frame(*session.current_job_id, kEndedCode, ended_message(kLinkLostReason)));
          session.current_job_id.reset();
        }
        return false;
      }
    } else if (auto* start = std::get_if<DeviceAction::StartJob>(&action.value)) {
      cancel_slot = std::make_shared<std::atomic<bool>>(false);
      std::string job_id = start->job->job_id;
      try {
        std::thread(
            [tx, job_id, job = start->job, spawner, cancel = cancel_slot] {
              run_job_worker<S>(tx, job_id, job, spawner, cancel);
            })
            .detach();
      } catch (const std::system_error& e) {
        // No worker will ever report for this job: report its failure in the worker's
        // place, so the job ends on the wire and the device becomes idle again.
        const auto os_text = util::os_error_text(e.code().value());
        (void)tx.send(WorkerItem::done(
            std::move(job_id), std::unexpected(AgentFailure{std::string(kWorkerFailedCode),
                                                            fmt::format("failed to start the job worker: {}", os_text)})));
      }
    } else if (action.get<DeviceAction::CancelJob>() != nullptr) {
      if (cancel_slot) cancel_slot->store(true, std::memory_order_seq_cst);
    } else if (auto* keep = std::get_if<DeviceAction::Keep>(&action.value)) {
      endings.keep(std::move(keep->frame));
    } else {
      closed = true;
    }
  }
  return true;
}

namespace detail {

inline DeviceInput worker_input(WorkerItem item) {
  if (auto* event = std::get_if<WorkerMsg::Event>(&item.msg.value)) {
    return DeviceInput{DeviceInput::WorkerEvent{std::move(item.job_id), std::move(event->frame)}};
  }
  auto& done = std::get<WorkerMsg::Done>(item.msg.value);
  return DeviceInput{DeviceInput::WorkerDone{std::move(item.job_id), std::move(done.result)}};
}

[[nodiscard]] inline std::optional<DeviceInput> frame_input(protocol::IncomingFrame frame) {
  if (frame.get<protocol::IncomingFrame::Subscribed>() != nullptr) return DeviceInput{DeviceInput::Subscribed{}};
  if (auto* job = std::get_if<protocol::IncomingFrame::AgentJob>(&frame.value)) {
    return DeviceInput{DeviceInput::AgentJob{std::move(job->job)}};
  }
  if (auto* cancel = std::get_if<protocol::IncomingFrame::AgentCancel>(&frame.value)) {
    return DeviceInput{DeviceInput::AgentCancel{std::move(cancel->job_id)}};
  }
  return std::nullopt;  // ignored
}

// What one connection's loop holds beside its channel.
template <AgentSpawner S>
struct LoopState {
  LoopState(std::shared_ptr<const S> spawner, EndingsBox endings)
      : spawner(std::move(spawner)), endings(std::move(endings)), queue(make_queue<WorkerItem>(kWorkerQueueBytes, true)) {}

  DeviceSession session;
  std::shared_ptr<const S> spawner;
  EndingsBox endings;
  std::pair<WorkerSender, WorkerReceiver> queue;
  CancelFlag cancel_slot;
  bool closed = false;

  void cancel_job() const {
    if (cancel_slot) cancel_slot->store(true, std::memory_order_seq_cst);
  }
  template <RelayChannel C>
  [[nodiscard]] bool apply(DeviceInput input, C& channel) {
    return device::apply(session, std::move(input), channel, spawner, queue.first, cancel_slot, closed, endings);
  }
  // A frame the link gave: false when the loop must end.
  template <RelayChannel C>
  [[nodiscard]] bool on_frame(const std::string& text, C& channel) {
    auto incoming = protocol::parse_incoming(text);
    if (!incoming) return true;
    if constexpr (RefusingSpawner<S>) {
      if (const auto* job = std::get_if<protocol::IncomingFrame::AgentJob>(&incoming->value)) {
        if (auto refused = spawner->refuse(*job->job)) {
          // Refused before anything else of it is sent: its one frame.
          return apply_refusal(job->job->job_id, *refused, channel);
        }
      }
    }
    auto input = frame_input(std::move(*incoming));
    return !input || apply(std::move(*input), channel);
  }
  template <RelayChannel C>
  [[nodiscard]] bool apply_refusal(const std::string& job_id, const AgentFailure& failure, C& channel) {
    std::string frame = protocol::agent_error_frame(job_id, failure.code, failure.message);
    if (channel.send(frame)) return true;
    endings.keep(std::move(frame));
    // The link failed: the running job (if any) ends as a lost link ends it.
    (void)apply(DeviceInput{DeviceInput::Disconnected{}}, channel);
    return false;
  }
  // The link is gone (it closed, failed, or took nothing for its write deadline).
  template <RelayChannel C>
  void link_lost(C& channel) {
    (void)apply(DeviceInput{DeviceInput::Disconnected{}}, channel);
    cancel_job();
  }
  // The relay ends this connection: the running job is cancelled and its final frame,
  // saying why, goes out before the loop lets the link go, as far as the link takes it
  // within a short bound; what it does not take is kept for the next link.
  template <RelayChannel C>
  void end(C& channel, std::string_view reason) {
    std::optional<std::string> ending;
    if (session.busy()) ending = protocol::agent_error_frame(*session.current_job_id, kEndedCode, ended_message(reason));
    if (!apply(DeviceInput{DeviceInput::Ended{std::string(reason)}}, channel) || !ending) {
      cancel_job();
      return;  // nothing was sent, or a failed send kept the ending already
    }
    cancel_job();
    if (!finish_output(channel)) endings.keep(std::move(*ending));
  }
  // Writes what waits while the link takes it: true once all of it is out.
  template <RelayChannel C>
  [[nodiscard]] static bool finish_output(C& channel) {
    using Clock = std::chrono::steady_clock;
    const auto give_up = Clock::now() + kEndingFlushBound;
    while (channel.output_pending()) {
      const auto now = Clock::now();
      if (now >= give_up) return false;
      const auto stall = std::min(std::chrono::ceil<std::chrono::milliseconds>(give_up - now), kEndingStallBound);
      if (!wait_for_room(channel.wait_fd(), stall)) return false;  // no byte went for a while
      if (!channel.flush()) return false;
    }
    return true;
  }
  // The next time the loop must wake for the job without an event: none yet.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> next_deadline() const { return std::nullopt; }
};

// The earlier of two deadlines, either of which may be absent.
[[nodiscard]]
inline std::optional<std::chrono::steady_clock::time_point> earlier(
    std::optional<std::chrono::steady_clock::time_point> a, std::optional<std::chrono::steady_clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

template <RelayChannel C, AgentSpawner S>
void serve(C& channel, LoopState<S>& st, const StopSignal& stop) {
  auto& rx = st.queue.second;
  // What earlier links could not take goes out first, and wholly before anything else: a
  // stop or a failure right after it would otherwise drop what waits in the channel, and
  // with it a job's only ending. What this link does not take stays kept for the next one.
  auto carried = st.endings.take();
  if (!carried.empty()) {
    bool queued = true;
    for (const auto& frame : carried) {
      if (!(queued = channel.send(frame).has_value())) break;
    }
    if (!queued || !LoopState<S>::finish_output(channel)) {
      for (auto& frame : carried) st.endings.keep(std::move(frame));
      return;
    }
    carried.clear();
  }

  for (;;) {
    if (stop.requested()) {
      st.end(channel, stop.reason());
      return;
    }
    // A failed write (or a peer that took nothing for the write deadline) ends the
    // session as a lost link does.
    if (!channel.flush()) {
      st.link_lost(channel);
      return;
    }

    // Worker messages go out while the link takes them: one that cannot be written at
    // once waits in the channel, and the rest wait in the queue (holding the tool back).
    bool busy = false;
    const auto turn_ends = std::chrono::steady_clock::now() + kDrainTimePerTurn;
    for (std::size_t n = 0; !channel.output_pending(); ++n) {
      if (n == kDrainItemsPerTurn || (n > 0 && std::chrono::steady_clock::now() >= turn_ends)) {
        busy = true;
        break;
      }
      auto received = rx.try_receive();
      if (received.status != WorkerReceiver::Status::Item) break;
      busy = true;
      if (!st.apply(worker_input(std::move(*received.item)), channel) || st.closed) return;
    }

    // Everything the link has now, whether or not a frame waits to go out.
    for (std::size_t n = 0; n < kFramesPerTurn; ++n) {
      PollResult polled = channel.poll();
      if (auto* frame = std::get_if<PollResult::Frame>(&polled.value)) {
        busy = true;
        if (!st.on_frame(frame->text, channel)) return;
        if (st.closed) return;
      } else if (polled.get<PollResult::Nothing>() != nullptr) {
        break;
      } else {
        st.link_lost(channel);
        return;
      }
      if (n + 1 == kFramesPerTurn) busy = true;
    }
    if (busy) continue;

    const bool writing = channel.output_pending();
    // While a frame waits to go out the queue is left alone: its messages could not go.
    LoopWait wait;
    wait.socket_fd = channel.wait_fd();
    wait.want_write = writing;
    wait.queue_fd = writing ? -1 : rx.wake_fd();
    wait.stop_fd = stop.wake_fd();
    wait.until = earlier(channel.write_deadline(), st.next_deadline());
    if (wait.stop_fd < 0) wait.bound = kNoStopFdWait;
    if (!writing && wait.queue_fd < 0) wait.bound = kNoQueueFdWait;
    wait_for_loop_event(wait);
  }
}

}  // namespace detail

// Serves one connection until the link closes, a send fails or a stop is requested. A
// running job is cancelled on the way out, and gets its final frame: on this link when
// it still takes one, else kept in `endings` for the next link; what `endings` holds for
// the device from earlier links goes out first. The caller keeps and then drops the channel.
template <RelayChannel C, AgentSpawner S>
void run_device_loop(C& channel, std::shared_ptr<const S> spawner, const StopSignal& stop, EndingsBox endings = {}) {
  detail::LoopState<S> state(std::move(spawner), std::move(endings));
  detail::serve(channel, state, stop);
}

}  // namespace kf_core::assistant::device
