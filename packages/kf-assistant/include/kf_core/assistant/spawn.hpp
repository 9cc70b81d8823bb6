#pragma once
// Runs one relay job with an AI command-line tool: picks the tool, builds its command
// line, starts it with piped standard streams, maps every standard-output line to events
// as it arrives, keeps the last standard-error lines for the failure message, honours
// the job's cancel flag, and ends with a RunOutcome or an AgentFailure.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kf_core/assistant/device.hpp"
#include "kf_core/assistant/mapping.hpp"
#include "kf_core/assistant/tool_processes.hpp"

namespace kf_core::assistant::spawn {

using device::AgentFailure;
using device::CancelFlag;
using device::EventCallback;
using device::JobResult;
using mapping::AgentKind;
using protocol::AgentJob;

struct AgentCommand {
  std::string bin;                 // a path, or a bare name looked up on PATH
  std::vector<std::string> args;   // in order, passed as the argument vector (no shell)
  std::optional<std::string> cwd;  // working directory of the tool; else the application's
  AgentKind kind;
  friend bool operator==(const AgentCommand&, const AgentCommand&) = default;
};

// The failure codes of a run.
inline constexpr std::string_view kUnsupportedTool = "UNSUPPORTED_TOOL";
inline constexpr std::string_view kToolNotFound = "TOOL_NOT_FOUND";
inline constexpr std::string_view kSpawnFailed = "SPAWN_FAILED";
inline constexpr std::string_view kToolFailed = "TOOL_FAILED";
inline constexpr std::string_view kCancelled = "CANCELLED";
inline constexpr std::string_view kPromptTooLong = "PROMPT_TOO_LONG";

// The longest text the system passes as one argument of a program: Linux takes at most
// 32 pages (131,072 bytes) per argument, its terminating zero byte included.
inline constexpr std::size_t kMaxArgumentBytes = 131'071;

// A line of tool output is read up to this many bytes and the rest of it is dropped: the
// event text is capped at 1 MiB after redaction, and the extra 64 KiB let redaction see a
// secret that straddles the cap whole.
inline constexpr std::size_t kLineKeepBytes = 1'048'576 + 65'536;
// The lines waiting for the worker, in bytes (the memory they hold): past this the readers
// stop reading the tool's pipes until the worker has caught up. Thousands of ordinary
// lines, but only one line at the keep limit, so that a flood of such lines holds few of
// them besides the one the worker maps.
inline constexpr std::size_t kLineQueueBytes = 1'048'576;
// Once the events of a line of at least this many bytes are forwarded, the memory the
// line took on its way is given back to the system.
inline constexpr std::size_t kLargeLineBytes = 256 * 1024;
// How long the readers may go on after the tool has ended: a process it left behind
// that holds its output open does not hold the job up for longer.
inline constexpr std::chrono::milliseconds kReaderGrace{1000};

// At most this many standard-error lines make a failure message.
inline constexpr std::size_t kTailLines = 8;
// A standard-error line is read up to this many bytes for the tail (the rest of it is
// dropped), and each kept line, once redacted, goes into the failure message with at
// most kTailLineMessageBytes of JSON text (longer: cut, ending in "…"). So the failure
// frame stays within 64 KiB and a failing tool's long lines hold little memory.
inline constexpr std::size_t kTailLineKeepBytes = 16 * 1024;
inline constexpr std::size_t kTailLineMessageBytes = 7 * 1024;
// A summary longer than this many bytes is cut and ends in "…".
inline constexpr std::size_t kSummaryBytes = 200;

// The AgentSpawner of the relay. One value serves any number of jobs on any thread. Given
// a set of tool processes, it records every tool there while it runs, so that the owner
// of the set can end them all.
class CliAgentSpawner {
 public:
  CliAgentSpawner() = default;
  explicit CliAgentSpawner(std::shared_ptr<ToolProcesses> tools) : tools_(std::move(tools)) {}

  JobResult run(const AgentJob& job, const EventCallback& on_event, const CancelFlag& cancel) const;
  // A job whose prompt or system text no tool can be given is refused before it starts.
  [[nodiscard]] std::optional<AgentFailure> refuse(const AgentJob& job) const;

 private:
  std::shared_ptr<ToolProcesses> tools_;
};

std::expected<AgentCommand, AgentFailure> build_agent_command(const AgentJob& job);

// "PROMPT_TOO_LONG" for a job whose prompt, or whose system text where the tool is given
// one, is longer than kMaxArgumentBytes: the system would refuse to start the tool.
[[nodiscard]] std::optional<AgentFailure> refuse_job(const AgentJob& job);

// KELPFORGE_AGENT_<word>_BIN when it is set, valid UTF-8 and not blank (used untrimmed);
// else the default name.
std::string bin_for(std::string_view word, std::string_view default_name);

// Blocks until the tool has ended and both of its output streams are read (or, once the
// tool has ended, kReaderGrace has passed: what its pipes hold then is still read). Events
// go to the callback on the calling thread, in order. A cancel ends the tool with every
// process it started. With a set of tool processes, the tool is recorded there while it runs.
JobResult run_command(const AgentCommand& command, const EventCallback& on_event, const CancelFlag& cancel,
                      ToolProcesses* tools = nullptr);

// Appends a non-blank line (untrimmed) and keeps the last kTailLines.
void push_tail(std::vector<std::string>& tail, std::string line);

// The summary of a successful run from its last content delta: the first line, trimmed,
// "Response complete" when that is blank, cut at a character boundary at or below
// kSummaryBytes with "…" appended when longer.
std::string summary_from_delta(std::string_view delta);

}  // namespace kf_core::assistant::spawn
