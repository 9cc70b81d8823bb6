#pragma once
// The loop that drives one relay connection on the relay thread: it forwards what job
// workers report, reads the link, feeds both into the DeviceSession and carries out its
// actions. One job worker thread per job; workers are never joined: each owns (by
// reference counting) everything it touches, and its sends fail quietly once the loop
// has gone. The worker queue is bounded: a worker whose events pile up waits for room
// (or for its cancel), and each turn forwards a bounded share, so the link is read and
// the stop flag seen however fast a job produces.
//
// Over a link that can be waited on (a non-blocking socket, WaitableChannel) the loop
// waits once for whatever comes first, input on the socket, room for a frame partly
// written, or a worker message, so every line goes out as soon as it is there; a frame
// the peer does not take stays in the channel while the loop goes on reading (cancels,
// pings). Any other link is polled with its own read timeout and an idle sleep.

#include <chrono>
#include <concepts>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "kf_core/assistant/device.hpp"
#include "kf_core/assistant/held_text.hpp"
#include "kf_core/assistant/loop_wait.hpp"
#include "kf_core/assistant/queue.hpp"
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
// One turn reads at most this many frames of a waitable link before it forwards again.
inline constexpr std::size_t kFramesPerTurn = 64;
// The longest a waitable loop waits with nothing to do before it looks at the stop flag.
inline constexpr std::chrono::milliseconds kIdleWaitBound{200};

// A link the loop can wait on itself: flush() writes what waits to go out as far as the
// socket takes it (failing once the peer took nothing for the write deadline),
// output_pending() tells whether something still waits, wait_fd() is the socket, and
// poll() never waits.
template <class C>
concept WaitableChannel = RelayChannel<C> && requires(C& channel, const C& const_channel) {
  { channel.flush() } -> std::same_as<std::expected<void, error::Error>>;
  { const_channel.output_pending() } -> std::same_as<bool>;
  { const_channel.wait_fd() } -> std::same_as<int>;
};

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
// dropped, and the loop must end.
template <RelayChannel C, AgentSpawner S>
bool apply(DeviceSession& session, DeviceInput input, C& channel, const std::shared_ptr<const S>& spawner,
           const WorkerSender& tx, CancelFlag& cancel_slot, bool& closed) {
  for (DeviceAction& action : session.on_input(std::move(input))) {
    if (const auto* send = action.get<DeviceAction::Send>()) {
      if (!channel.send(send->frame)) {
        if (cancel_slot) cancel_slot->store(true, std::memory_order_seq_cst);
        closed = true;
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

inline std::optional<DeviceInput> frame_input(protocol::IncomingFrame frame) {
  if (frame.get<protocol::IncomingFrame::Subscribed>() != nullptr) return DeviceInput{DeviceInput::Subscribed{}};
  if (auto* job = std::get_if<protocol::IncomingFrame::AgentJob>(&frame.value)) {
    return DeviceInput{DeviceInput::AgentJob{std::move(job->job)}};
  }
  if (auto* cancel = std::get_if<protocol::IncomingFrame::AgentCancel>(&frame.value)) {
    return DeviceInput{DeviceInput::AgentCancel{std::move(cancel->job_id)}};
  }
  return std::nullopt;  // ignored
}

// Whether the link has input now. A channel that cannot tell is read every turn.
template <class C>
bool input_waiting(C& channel) {
  if constexpr (requires {
                  { channel.input_waiting() } -> std::same_as<bool>;
                }) {
    return channel.input_waiting();
  } else {
    return true;
  }
}

// What one connection's loop holds beside its channel.
template <AgentSpawner S>
struct LoopState {
  explicit LoopState(std::shared_ptr<const S> spawner, bool queue_wake_fd)
      : spawner(std::move(spawner)), queue(make_queue<WorkerItem>(kWorkerQueueBytes, queue_wake_fd)) {}

  DeviceSession session;
  std::shared_ptr<const S> spawner;
  std::pair<WorkerSender, WorkerReceiver> queue;
  CancelFlag cancel_slot;
  bool closed = false;

  void cancel_job() const {
    if (cancel_slot) cancel_slot->store(true, std::memory_order_seq_cst);
  }
  template <RelayChannel C>
  bool apply(DeviceInput input, C& channel) {
    return device::apply(session, std::move(input), channel, spawner, queue.first, cancel_slot, closed);
  }
  // A frame the link gave: false when the loop must end.
  template <RelayChannel C>
  bool on_frame(const std::string& text, C& channel) {
    auto incoming = protocol::parse_incoming(text);
    if (!incoming) return true;
    auto input = frame_input(std::move(*incoming));
    return !input || apply(std::move(*input), channel);
  }
};

// A link polled with its read timeout, with an idle sleep of `poll_interval`.
template <RelayChannel C, AgentSpawner S>
void serve_polled(C& channel, LoopState<S>& st, std::chrono::milliseconds poll_interval, const StopFlag& stop) {
  auto& rx = st.queue.second;
  for (;;) {
    if (stop->load(std::memory_order_seq_cst)) {
      st.cancel_job();
      return;
    }

    // What the workers reported goes out, a bounded share per turn.
    bool handled_worker = false;
    bool more_waiting = false;
    const auto turn_ends = std::chrono::steady_clock::now() + kDrainTimePerTurn;
    for (std::size_t n = 0;; ++n) {
      if (n == kDrainItemsPerTurn || (n > 0 && std::chrono::steady_clock::now() >= turn_ends)) {
        more_waiting = rx.has_items();
        break;
      }
      if (n > 0 && stop->load(std::memory_order_seq_cst)) break;
      auto received = rx.try_receive();
      if (received.status != WorkerReceiver::Status::Item) break;
      handled_worker = true;
      if (!st.apply(worker_input(std::move(*received.item)), channel) || st.closed) return;
    }
    if (stop->load(std::memory_order_seq_cst)) continue;
    // With more to forward, the link is read only when it has something: a read would
    // otherwise wait out its timeout while the workers wait for room.
    if (more_waiting && !input_waiting(channel)) continue;

    PollResult polled = channel.poll();
    if (auto* frame = std::get_if<PollResult::Frame>(&polled.value)) {
      if (!st.on_frame(frame->text, channel)) return;
    } else if (polled.get<PollResult::Nothing>() != nullptr) {
      if (!handled_worker) std::this_thread::sleep_for(poll_interval);
    } else {
      (void)st.apply(DeviceInput{DeviceInput::Disconnected{}}, channel);
      return;
    }
    if (st.closed) return;
  }
}

// A link waited on together with the worker queue.
template <WaitableChannel C, AgentSpawner S>
void serve_waited(C& channel, LoopState<S>& st, const StopFlag& stop) {
  auto& rx = st.queue.second;
  for (;;) {
    if (stop->load(std::memory_order_seq_cst)) {
      st.cancel_job();
      return;
    }
    // A failed write (or a peer that took nothing for the write deadline) ends the
    // session as a failed send does.
    if (!channel.flush()) {
      st.cancel_job();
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
        (void)st.apply(DeviceInput{DeviceInput::Disconnected{}}, channel);
        return;
      }
      if (n + 1 == kFramesPerTurn) busy = true;
    }
    if (busy) continue;

    const bool writing = channel.output_pending();
    // While a frame waits to go out the queue is left alone: its messages could not go.
    wait_for_link_or_queue(channel.wait_fd(), writing, writing ? -1 : rx.wake_fd(), kIdleWaitBound);
  }
}

}  // namespace detail

// Serves one connection until the link closes, a send fails or the stop flag is set.
// A running job is cancelled on the way out; the caller keeps and then drops the channel.
template <RelayChannel C, AgentSpawner S>
void run_device_loop(C& channel, std::shared_ptr<const S> spawner, std::chrono::milliseconds poll_interval,
                     const StopFlag& stop) {
  detail::LoopState<S> state(std::move(spawner), WaitableChannel<C>);
  if constexpr (WaitableChannel<C>) {
    detail::serve_waited(channel, state, stop);
  } else {
    detail::serve_polled(channel, state, poll_interval, stop);
  }
}

}  // namespace kf_core::assistant::device
