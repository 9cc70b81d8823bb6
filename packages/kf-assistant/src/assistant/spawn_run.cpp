// One run of a tool: two reader threads feed the line queue, the calling thread maps and
// forwards standard output, keeps the standard-error tail, watches the cancel flag and
// notices when the tool has ended while something it started still holds its pipes.

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "assistant/emitted_text.hpp"
#include "assistant/output_reader.hpp"
#include "kelpforge_pty_core/redact/redact.hpp"
#include "kf_core/assistant/queue.hpp"
#include "kf_core/assistant/spawn.hpp"
#include "kf_core/util/child_process.hpp"
#include "kf_core/util/os_error.hpp"
#include "kf_core/util/unicode.hpp"

namespace kf_core::assistant::spawn {

namespace {

using namespace std::chrono_literals;
using detail::LineReceiver;
using detail::OutputLine;
using util::os_error_text;
using protocol::AgentStreamEvent;
using Clock = std::chrono::steady_clock;

constexpr auto kQueueWait = 100ms;
constexpr auto kExitCheckEvery = 100ms;

AgentFailure failure(std::string_view code, std::string message) { return AgentFailure{std::string(code), std::move(message)}; }

// The executable as a failure names it: a path can carry a secret as well as any output.
std::string named_bin(const std::string& bin) { return detail::scanned_text(bin); }

AgentFailure spawn_failed(const std::string& bin, int err) {
  return failure(kSpawnFailed, fmt::format("failed to launch '{}': {}", named_bin(bin), os_error_text(err)));
}

AgentFailure launch_failure(const std::string& bin, int err) {
  if (err == ENOENT) {
    return failure(kToolNotFound, fmt::format("local AI CLI '{}' is not installed or not on PATH", named_bin(bin)));
  }
  return spawn_failed(bin, err);
}

// A character boundary of valid UTF-8: not a continuation byte.
bool is_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The summary as the last delta gives it, before its own redaction.
std::string first_line_summary(std::string_view delta) {
  std::string_view first = delta;
  if (const auto nl = delta.find('\n'); nl != std::string_view::npos) {
    first = delta.substr(0, nl);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  }
  first = util::trim_white_space(first);
  if (first.empty()) return "Response complete";
  if (first.size() <= kSummaryBytes) return std::string(first);
  std::size_t cut = kSummaryBytes;
  while (cut > 0 && !is_boundary(first, cut)) --cut;
  return std::string(first.substr(0, cut)) + "\u2026";
}

// The summary that leaves, from its line as first_line_summary gives it.
std::string redacted_summary(std::string_view first_line) {
  return kelpforge_pty_core::redact::redact_line(first_line).text;
}

// The per-run state the calling thread keeps.
struct RunState {
  const AgentCommand& command;
  const EventCallback& on_event;
  std::vector<std::string> tail;
  std::uint64_t counter = 0;
  // The summary as the last content delta gives it, before redaction: the delta itself
  // can be large and is not kept.
  std::optional<std::string> last_summary;
  // Whether each stream stands inside a private key printed over several lines.
  mapping::StreamState stdout_keys;
  mapping::StreamState stderr_keys;

  void take(OutputLine line, bool forward) {
    if (line.is_stderr) {
      push_tail(tail, mapping::mask_private_keys(line.text, stderr_keys));
      return;
    }
    if (!forward) return;
    const bool large = line.text.size() >= kLargeLineBytes;
    auto events = mapping::map_cli_line(command.kind, line.text, counter, stdout_keys);
    // The events hold all that leaves: the line does not wait with them for room in the queue.
    line.text = std::string();
    send(std::move(events));
    // The memory a large line took on its way (the line, its frames, the buffers they
    // passed through, on the reader's, this and the relay thread's heaps) is free now; the
    // allocator would keep it resident for reuse, so it is given back to the system.
    if (large) malloc_trim(0);
  }

  void send(std::vector<AgentStreamEvent> events) {
    for (auto& event : events) {
      if (event.kind == AgentStreamEvent::Kind::ContentDelta) last_summary = first_line_summary(event.text);
      on_event(std::move(event));
    }
  }

  // The end of a streamed chunk that the mapping holds back waits for the next chunk only
  // so long: the wait for a line ends when it is due, and it then goes out on its own.
  std::chrono::milliseconds line_wait(std::chrono::milliseconds bound) const {
    const auto due = mapping::held_due(stdout_keys);
    if (!due) return bound;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), bound);
  }
  void flush_if_due() {
    if (const auto due = mapping::held_due(stdout_keys); due && Clock::now() >= *due) {
      send(mapping::flush_held(stdout_keys));
    }
  }
};

// The bytes a character takes in a JSON string as the frames write it.
std::size_t json_escaped_bytes(unsigned char c) {
  if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f') return 2;
  return c < 0x20 ? 6 : 1;
}

// The text, cut at a character boundary so that it takes at most `budget` bytes of JSON
// string, with "…" at the end when it was cut.
std::string fit_json_budget(std::string text, std::size_t budget) {
  static constexpr std::string_view kEllipsis = "\u2026";
  std::size_t used = 0;
  std::size_t fits = 0;  // the longest prefix, at a boundary, that leaves room for the ellipsis
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_boundary(text, i) && used + kEllipsis.size() <= budget) fits = i;
    used += json_escaped_bytes(static_cast<unsigned char>(text[i]));
  }
  if (used <= budget) return text;
  text.resize(fits);
  text += kEllipsis;
  return text;
}

std::string failure_message(const std::vector<std::string>& tail, int exit_code) {
  if (tail.empty()) return fmt::format("the local AI CLI exited with code {}", exit_code);
  std::string out;
  for (const auto& line : tail) {
    if (!out.empty()) out += '\n';
    // Escaped as JSON or not, a line of standard error is read as every emitted text is;
    // only then is it cut, so that the cut never leaves part of a secret unrecognised.
    out += fit_json_budget(detail::scanned_text(line), kTailLineMessageBytes);
  }
  return out;
}

}  // namespace

void push_tail(std::vector<std::string>& tail, std::string line) {
  if (util::is_blank(line)) return;
  tail.push_back(std::move(line));
  if (tail.size() > kTailLines) tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(kTailLines));
}

std::string summary_from_delta(std::string_view delta) { return redacted_summary(first_line_summary(delta)); }

JobResult run_command(const AgentCommand& command, const EventCallback& on_event, const CancelFlag& cancel,
                      ToolProcesses* tools) {
  // A bare name is looked up on PATH. The tool runs below a keeper (the pid we get), so
  // that nothing it started outlives the run, however the run ends: the keeper ends the
  // tool's whole tree when the tool ends, and a cancel ends keeper and tree at once. This
  // thread waits for the keeper, as the keeper requires of the thread that starts it.
  auto child = util::spawn_child(command.bin, command.args,
                                 util::SpawnOptions{.search_path = true,
                                                    .keep_tree = true,
                                                    .stdin_source = util::ChildStdin::closed_pipe,
                                                    .cwd = command.cwd});
  if (!child) return std::unexpected(launch_failure(command.bin, child.error()));
  const pid_t pid = child->pid;
  ToolProcesses::Entry tracked = tools != nullptr ? tools->track(pid) : ToolProcesses::Entry{};
  // Ends the tool's tree, reaps it (forgetting it first) and reports the launch as failed.
  const auto abandon = [&](int err) {
    util::kill_process_tree(pid);
    while (!util::child_has_ended(pid, kQueueWait)) {
    }
    tracked.release();
    (void)util::wait_child(pid);
    return std::unexpected(spawn_failed(command.bin, err));
  };

  auto finish = detail::FinishSignal::make();
  if (!finish) return abandon(finish.error());
  const std::shared_ptr<const detail::FinishSignal> finish_readers = std::move(*finish);

  auto [tx, rx] = make_queue<OutputLine>(kLineQueueBytes);
  std::thread out_reader;
  std::thread err_reader;
  try {
    out_reader = std::thread(detail::read_output, std::move(child->stdout_read), false, tx, finish_readers, kLineKeepBytes);
    err_reader = std::thread(detail::read_output, std::move(child->stderr_read), true, tx, finish_readers, kTailLineKeepBytes);
  } catch (const std::system_error& e) {
    // Without both readers the run cannot go on.
    rx.close();
    finish_readers->signal();
    tx.reset();
    auto failed = abandon(e.code().value());
    if (out_reader.joinable()) out_reader.join();
    return failed;
  }
  tx.reset();  // the queue reports itself disconnected once both readers are done

  RunState state{command, on_event, {}, 0, std::nullopt, {}, {}};
  state.stdout_keys.cancel = cancel.get();
  bool cancelled = cancel->load(std::memory_order_seq_cst);
  bool ended = false;  // the tool has ended (it is not reaped yet)
  bool readers_told = false;
  Clock::time_point grace_until{};
  Clock::time_point next_exit_check = Clock::now() + kExitCheckEvery;
  while (!cancelled) {
    auto received = rx.receive_for(state.line_wait(kQueueWait));
    if (received.status == LineReceiver::Status::Disconnected) break;
    if (received.status == LineReceiver::Status::Item) state.take(std::move(*received.item), true);
    cancelled = cancel->load(std::memory_order_seq_cst);
    if (cancelled) break;
    state.flush_if_due();
    // A process the tool started may hold its pipes open long after the tool has gone:
    // once the tool has ended, the readers get a short grace and are then told to finish.
    const auto now = Clock::now();
    if (!ended && now >= next_exit_check) {
      next_exit_check = now + kExitCheckEvery;
      if (util::child_has_ended(pid)) {
        ended = true;
        grace_until = now + kReaderGrace;
      }
    }
    if (ended && !readers_told && now >= grace_until) {
      finish_readers->signal();
      readers_told = true;
    }
  }

  // Standard output is done (or the job cancelled): no chunk comes to join what is held.
  if (!cancelled) state.send(mapping::flush_held(state.stdout_keys));
  if (!cancelled && !ended) {
    // Both streams are done and the tool still runs: it is waited for, and a cancel still ends it.
    while (!util::child_has_ended(pid, kQueueWait)) {
      if (cancel->load(std::memory_order_seq_cst)) {
        cancelled = true;
        break;
      }
    }
  }
  if (cancelled) {
    util::kill_process_tree(pid);
    rx.close();  // queued lines are dropped and a reader waiting for room is let go
    finish_readers->signal();
    while (!util::child_has_ended(pid, kQueueWait)) {
    }
  }

  tracked.release();
  const int exit_code = util::wait_child(pid).value_or(-1);
  out_reader.join();
  err_reader.join();
  for (;;) {
    auto received = rx.try_receive();
    if (received.status != LineReceiver::Status::Item) break;
    state.take(std::move(*received.item), !cancelled);
  }
  // What the mapping still holds back goes out at the job's end (a cancelled job sends
  // nothing more).
  if (!cancelled) state.send(mapping::flush_held(state.stdout_keys));

  if (cancelled) return std::unexpected(failure(kCancelled, "the job was cancelled"));
  if (exit_code != 0) return std::unexpected(failure(kToolFailed, failure_message(state.tail, exit_code)));
  device::RunOutcome outcome;
  if (state.last_summary) outcome.summary = redacted_summary(*state.last_summary);
  return outcome;
}

JobResult CliAgentSpawner::run(const AgentJob& job, const EventCallback& on_event, const CancelFlag& cancel) const {
  auto command = build_agent_command(job);
  if (!command) return std::unexpected(command.error());
  return run_command(*command, on_event, cancel, tools_.get());
}

}  // namespace kf_core::assistant::spawn
