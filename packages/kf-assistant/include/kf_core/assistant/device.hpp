#pragma once
// The device side of one relay connection: the job result, the inputs and actions of the
// per-connection state machine, the state machine itself, and the two things the loop
// works through, a relay channel and an agent spawner, both bound at build time
// (concepts). The loop that drives them is in device_loop.hpp.

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kf_core/assistant/protocol.hpp"
#include "kf_core/error.hpp"

namespace kf_core::assistant::device {

using protocol::AgentJob;
using protocol::AgentStreamEvent;

struct RunOutcome {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::string> summary;
  friend bool operator==(const RunOutcome&, const RunOutcome&) = default;
};

struct AgentFailure {
  std::string code;  // upper snake case
  std::string message;
  friend bool operator==(const AgentFailure&, const AgentFailure&) = default;
};

// What a spawner returns for one job.
using JobResult = std::expected<RunOutcome, AgentFailure>;

// Shared booleans. The relay thread writes a job's cancel flag; the stop flag belongs
// to whoever started the relay thread and is only read here.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using StopFlag = std::shared_ptr<const std::atomic<bool>>;

// Called once per event of a running job, in order, on the job's worker thread.
using EventCallback = std::function<void(AgentStreamEvent)>;

// What a job worker sends to the relay thread, paired with its job id. An event goes as
// its "agent_event" frame, built on the worker: the queue then holds exactly the bytes
// that will be sent, and the relay thread only passes them on.
struct WorkerMsg {
  struct Event {
    std::string frame;
  };
  struct Done {
    JobResult result;
  };
  std::variant<Event, Done> value;
};

struct WorkerItem {
  std::string job_id;
  WorkerMsg msg;

  // Built out of line: GCC 12 warns falsely about the variant when these are inlined.
  static WorkerItem event(std::string job_id, std::string frame);
  static WorkerItem done(std::string job_id, JobResult result);
};

// The bytes a queued event holds while it waits for the relay thread (its frame, its job
// id and the queue's own share); what the worker queue's capacity is counted in.
std::size_t event_weight(const std::string& job_id, const std::string& frame);

struct DeviceInput {
  struct Subscribed {};
  struct AgentJob {
    std::shared_ptr<const protocol::AgentJob> job;
  };
  struct AgentCancel {
    std::string job_id;
  };
  struct WorkerEvent {
    std::string job_id;
    std::string frame;  // the event's "agent_event" frame
  };
  struct WorkerDone {
    std::string job_id;
    JobResult result;
  };
  struct Disconnected {};
  // The relay ends this connection itself (it is stopped or replaced): why, in words.
  struct Ended {
    std::string reason;
  };

  std::variant<Subscribed, AgentJob, AgentCancel, WorkerEvent, WorkerDone, Disconnected, Ended> value;
};

struct DeviceAction {
  struct Send {
    std::string frame;
    // The job's last frame ("agent_error" or "agent_done"): one the link could not take
    // is kept for the next link, since the platform waits for it.
    bool final = false;
    friend bool operator==(const Send&, const Send&) = default;
  };
  struct StartJob {
    std::shared_ptr<const protocol::AgentJob> job;
    friend bool operator==(const StartJob&, const StartJob&) = default;
  };
  struct CancelJob {
    friend bool operator==(const CancelJob&, const CancelJob&) = default;
  };
  struct Close {
    friend bool operator==(const Close&, const Close&) = default;
  };
  // A job's final frame that this link cannot carry: it goes first on the next link.
  struct Keep {
    std::string frame;
    friend bool operator==(const Keep&, const Keep&) = default;
  };

  std::variant<Send, StartJob, CancelJob, Close, Keep> value;

  template <class V> const V* get() const { return std::get_if<V>(&value); }
  friend bool operator==(const DeviceAction&, const DeviceAction&) = default;
};

// The message of the job refused because another runs.
inline constexpr std::string_view kBusyCode = "BUSY";
inline constexpr std::string_view kBusyMessage = "the device is already running a job";

// A job the relay itself ends (its link lost, the relay stopped or replaced) ends with
// this code, and a message that says why.
inline constexpr std::string_view kEndedCode = "CANCELLED";
inline constexpr std::string_view kLinkLostReason = "the relay link was lost";
std::string ended_message(std::string_view reason);

// The state of one connection: idle, or busy with the job whose id is recorded. A job
// whose connection ends (lost, or ended by the relay) gets its final frame all the same:
// on this link when it still takes one, else kept for the next.
struct DeviceSession {
  std::optional<std::string> current_job_id;

  [[nodiscard]] bool busy() const { return current_job_id.has_value(); }

  // Pure: changes only the session and builds frames.
  std::vector<DeviceAction> on_input(DeviceInput input);
};

// What one poll of the relay link gave.
struct PollResult {
  struct Frame {
    std::string text;
    friend bool operator==(const Frame&, const Frame&) = default;
  };
  struct Nothing {
    friend bool operator==(const Nothing&, const Nothing&) = default;
  };
  struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
  };
  std::variant<Frame, Nothing, Closed> value;

  template <class V> const V* get() const { return std::get_if<V>(&value); }
  friend bool operator==(const PollResult&, const PollResult&) = default;
};

// The connected relay link, which the loop waits on itself: poll() never waits; send()
// writes a frame as far as the link takes it now and keeps the rest; flush() writes more
// of what waits (failing once the link failed, or took nothing for its write deadline);
// output_pending() tells whether something still waits; wait_fd() is readable while
// input waits (and writable while room for output waits); write_deadline() is when the
// link gives up on output that makes no progress (none while nothing waits).
template <class C>
concept RelayChannel = requires(C& channel, const C& const_channel, std::string_view frame) {
  { channel.poll() } -> std::same_as<PollResult>;
  { channel.send(frame) } -> std::same_as<std::expected<void, error::Error>>;
  { channel.flush() } -> std::same_as<std::expected<void, error::Error>>;
  { const_channel.output_pending() } -> std::same_as<bool>;
  { const_channel.wait_fd() } -> std::same_as<int>;
  { const_channel.write_deadline() } -> std::same_as<std::optional<std::chrono::steady_clock::time_point>>;
};

// Whatever runs a job. run() blocks until the job ends, calls the callback once per
// event on the calling thread, and ends the job with a failure soon after the cancel
// flag becomes true. One value is shared by the loop and its workers.
template <class S>
concept AgentSpawner = requires(const S& spawner, const AgentJob& job, const EventCallback& on_event,
                                const CancelFlag& cancel) {
  { spawner.run(job, on_event, cancel) } -> std::same_as<JobResult>;
};

// A spawner may refuse a job it could never run before anything of it is sent
// (refuse(job) gives the failure); the job then gets that "agent_error" alone.
template <class S>
concept RefusingSpawner = requires(const S& spawner, const AgentJob& job) {
  { spawner.refuse(job) } -> std::same_as<std::optional<AgentFailure>>;
};

}  // namespace kf_core::assistant::device
