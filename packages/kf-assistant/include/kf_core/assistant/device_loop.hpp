#pragma once
// The loop that drives one relay connection on the relay thread: it forwards what job
// workers report, reads the link, feeds both into the DeviceSession and carries out its
// actions. One job worker thread per job; workers are never joined: each owns (by
// reference counting) everything it touches, and its sends fail quietly once the loop
// has gone. The worker queue is bounded: a worker whose events pile up waits for room
// (or for its cancel), and each turn forwards a bounded share, so the link is read and
// the stop flag seen however fast a job produces.

#include <chrono>
#include <concepts>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "kf_core/assistant/device.hpp"
#include "kf_core/assistant/queue.hpp"
#include "kf_core/util/os_error.hpp"

namespace kf_core::assistant::device {

using WorkerSender = QueueSender<WorkerItem>;
using WorkerReceiver = QueueReceiver<WorkerItem>;

// The code and message of a job whose worker could not run it.
inline constexpr std::string_view kWorkerFailedCode = "SPAWN_FAILED";

// The events waiting for the relay thread, in bytes (event_weight): past this a job's
// worker waits for room (and with it the tool), unless its job is cancelled.
inline constexpr std::size_t kWorkerQueueBytes = 4 * 1'048'576;
// One turn of the loop forwards at most this many worker messages, or for at most this
// long, so that the link is read (pings, cancels) and the stop flag is seen between them
// even while a tool floods its output.
inline constexpr std::size_t kDrainItemsPerTurn = 256;
inline constexpr std::chrono::milliseconds kDrainTimePerTurn{50};

// One job, on its own thread: runs the spawner and reports every event, then the result.
// Sends that fail (the loop has ended) are ignored.
template <AgentSpawner S>
void run_job_worker(const WorkerSender& tx, const std::string& job_id, const std::shared_ptr<const AgentJob>& job,
                    const std::shared_ptr<const S>& spawner, const CancelFlag& cancel) {
  const EventCallback on_event = [tx, job_id, cancel](AgentStreamEvent event) {
    const std::size_t weight = event_weight(event);
    (void)tx.send_within_capacity(WorkerItem::event(job_id, std::move(event)), weight, cancel.get());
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
    return DeviceInput{DeviceInput::WorkerEvent{std::move(item.job_id), std::move(event->event)}};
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

}  // namespace detail

// Serves one connection until the link closes, a send fails or the stop flag is set.
// A running job is cancelled on the way out; the caller keeps and then drops the channel.
template <RelayChannel C, AgentSpawner S>
void run_device_loop(C& channel, std::shared_ptr<const S> spawner, std::chrono::milliseconds poll_interval,
                     const StopFlag& stop) {
  DeviceSession session;
  auto [tx, rx] = make_queue<WorkerItem>(kWorkerQueueBytes);
  CancelFlag cancel_slot;
  bool closed = false;

  for (;;) {
    if (stop->load(std::memory_order_seq_cst)) {
      if (cancel_slot) cancel_slot->store(true, std::memory_order_seq_cst);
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
      if (!apply(session, detail::worker_input(std::move(*received.item)), channel, spawner, tx, cancel_slot, closed) ||
          closed) {
        return;
      }
    }
    if (stop->load(std::memory_order_seq_cst)) continue;
    // With more to forward, the link is read only when it has something: a read would
    // otherwise wait out its timeout while the workers wait for room.
    if (more_waiting && !detail::input_waiting(channel)) continue;

    PollResult polled = channel.poll();
    if (auto* frame = std::get_if<PollResult::Frame>(&polled.value)) {
      if (auto incoming = protocol::parse_incoming(frame->text)) {
        if (auto input = detail::frame_input(std::move(*incoming))) {
          if (!apply(session, std::move(*input), channel, spawner, tx, cancel_slot, closed)) return;
        }
      }
    } else if (polled.get<PollResult::Nothing>() != nullptr) {
      if (!handled_worker) std::this_thread::sleep_for(poll_interval);
    } else {
      (void)apply(session, DeviceInput{DeviceInput::Disconnected{}}, channel, spawner, tx, cancel_slot, closed);
      return;
    }
    if (closed) return;
  }
}

}  // namespace kf_core::assistant::device
