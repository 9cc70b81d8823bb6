#pragma once
// The device side of one relay connection: the job result, the inputs and actions of the
// per-connection state machine, the state machine itself, and the two things the loop
// works through, a relay channel and an agent spawner, both bound at build time
// (concepts). The loop that drives them is in device_loop.hpp.

#include <atomic>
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

  std::variant<Subscribed, AgentJob, AgentCancel, WorkerEvent, WorkerDone, Disconnected> value;
};

struct DeviceAction {
  struct Send {
    std::string frame;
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

  std::variant<Send, StartJob, CancelJob, Close> value;

  template <class V> const V* get() const { return std::get_if<V>(&value); }
  friend bool operator==(const DeviceAction&, const DeviceAction&) = default;
};

// The message of the job refused because another runs.
inline constexpr std::string_view kBusyCode = "BUSY";
inline constexpr std::string_view kBusyMessage = "the device is already running a job";

// The state of one connection: idle, or busy with the job whose id is recorded.
struct DeviceSession {
  std::optional<std::string> current_job_id;

  bool busy() const { return current_job_id.has_value(); }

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

// The connected relay link. poll() blocks for at most the link's read timeout.
template <class C>
concept RelayChannel = requires(C& channel, std::string_view frame) {
  { channel.poll() } -> std::same_as<PollResult>;
  { channel.send(frame) } -> std::same_as<std::expected<void, error::Error>>;
};

// Whatever runs a job. run() blocks until the job ends, calls the callback once per
// event on the calling thread, and ends the job with a failure soon after the cancel
// flag becomes true. One value is shared by the loop and its workers.
template <class S>
concept AgentSpawner = requires(const S& spawner, const AgentJob& job, const EventCallback& on_event,
                                const CancelFlag& cancel) {
  { spawner.run(job, on_event, cancel) } -> std::same_as<JobResult>;
};

}  // namespace kf_core::assistant::device
