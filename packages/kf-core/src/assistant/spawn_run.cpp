// One run of a tool: two reader threads feed the line queue, the calling thread maps and
// forwards standard output, keeps the standard-error tail and watches the cancel flag.

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "assistant/child_process.hpp"
#include "kelpforge_pty_core/redact/redact.hpp"
#include "kf_core/assistant/queue.hpp"
#include "kf_core/assistant/spawn.hpp"
#include "kf_core/error.hpp"
#include "kf_core/util/unicode.hpp"

namespace kf_core::assistant::spawn {

namespace {

using namespace std::chrono_literals;
using protocol::AgentStreamEvent;

constexpr auto kQueueWait = 100ms;
constexpr std::size_t kReadBuffer = 8 * 1024;

struct OutputLine {
  bool is_stderr;
  std::string text;
};

using LineSender = QueueSender<OutputLine>;
using LineReceiver = QueueReceiver<OutputLine>;

// Reads one stream line by line into the queue. Stops at the end of the stream, at a read
// error, at the first line that is not UTF-8 (nothing from there on is delivered) or when
// the queue is gone; the pipe end and the sending end are released on the way out.
void read_lines(detail::UniqueFd fd, bool is_stderr, LineSender tx) {
  std::string pending;
  std::size_t scanned = 0;  // bytes of pending already searched for a line feed
  const auto deliver = [&](std::string line) {
    if (!util::is_valid_utf8(line)) return false;
    return tx.send(OutputLine{is_stderr, std::move(line)});
  };
  char buf[kReadBuffer];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) {
      if (!pending.empty()) (void)deliver(std::move(pending));
      return;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl = pending.find('\n', scanned); nl != std::string::npos; nl = pending.find('\n', start)) {
      std::size_t end = nl;
      if (end > start && pending[end - 1] == '\r') --end;
      if (!deliver(pending.substr(start, end - start))) return;
      start = nl + 1;
    }
    pending.erase(0, start);
    scanned = pending.size();
  }
}

std::string os_error_text(int err) { return error::IoError::from_errno(err).message(); }

AgentFailure failure(std::string_view code, std::string message) { return AgentFailure{std::string(code), std::move(message)}; }

AgentFailure launch_failure(const std::string& bin, int err) {
  if (err == ENOENT) return failure(kToolNotFound, fmt::format("local AI CLI '{}' is not installed or not on PATH", bin));
  return failure(kSpawnFailed, fmt::format("failed to launch '{}': {}", bin, os_error_text(err)));
}

// The per-run state the calling thread keeps.
struct RunState {
  const AgentCommand& command;
  const EventCallback& on_event;
  std::vector<std::string> tail;
  std::uint64_t counter = 0;
  std::optional<std::string> last_delta;
  // Whether each stream stands inside a private key printed over several lines.
  mapping::StreamState stdout_keys;
  mapping::StreamState stderr_keys;

  void take(OutputLine line, bool forward) {
    if (line.is_stderr) {
      push_tail(tail, mapping::mask_private_keys(line.text, stderr_keys));
      return;
    }
    if (!forward) return;
    for (auto& event : mapping::map_cli_line(command.kind, line.text, counter, stdout_keys)) {
      if (event.kind == AgentStreamEvent::Kind::ContentDelta) last_delta = event.text;
      on_event(std::move(event));
    }
  }
};

std::string failure_message(const std::vector<std::string>& tail, int exit_code) {
  if (tail.empty()) return fmt::format("the local AI CLI exited with code {}", exit_code);
  std::string out;
  for (const auto& line : tail) {
    if (!out.empty()) out += '\n';
    out += kelpforge_pty_core::redact::redact_line(line).text;
  }
  return out;
}

// A character boundary of valid UTF-8: not a continuation byte.
bool is_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

void push_tail(std::vector<std::string>& tail, std::string line) {
  if (util::is_blank(line)) return;
  tail.push_back(std::move(line));
  if (tail.size() > kTailLines) tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(kTailLines));
}

namespace {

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

}  // namespace

std::string summary_from_delta(std::string_view delta) {
  return kelpforge_pty_core::redact::redact_line(first_line_summary(delta)).text;
}

JobResult run_command(const AgentCommand& command, const EventCallback& on_event, const CancelFlag& cancel) {
  auto child = detail::spawn_child(command.bin, command.args, command.cwd);
  if (!child) return std::unexpected(launch_failure(command.bin, child.error()));
  const pid_t pid = child->pid;

  auto [tx, rx] = make_queue<OutputLine>();
  std::thread out_reader;
  std::thread err_reader;
  try {
    out_reader = std::thread(read_lines, std::move(child->stdout_read), false, tx);
    err_reader = std::thread(read_lines, std::move(child->stderr_read), true, tx);
  } catch (const std::system_error& e) {
    // Without both readers the run cannot go on: end the tool and report the launch as failed.
    detail::kill_child(pid);
    (void)detail::wait_child(pid);
    tx.reset();
    if (out_reader.joinable()) out_reader.join();
    return std::unexpected(failure(kSpawnFailed, fmt::format("failed to launch '{}': {}", command.bin,
                                                              os_error_text(e.code().value()))));
  }
  tx.reset();  // the queue reports itself disconnected once both readers are done

  RunState state{command, on_event, {}, 0, std::nullopt, {}, {}};
  bool cancelled = cancel->load(std::memory_order_seq_cst);
  while (!cancelled) {
    auto received = rx.receive_for(kQueueWait);
    if (received.status == LineReceiver::Status::Disconnected) break;
    if (received.status == LineReceiver::Status::Item) state.take(std::move(*received.item), true);
    cancelled = cancel->load(std::memory_order_seq_cst);
  }
  if (cancelled) detail::kill_child(pid);

  const int exit_code = detail::wait_child(pid);
  out_reader.join();
  err_reader.join();
  for (;;) {
    auto received = rx.try_receive();
    if (received.status != LineReceiver::Status::Item) break;
    state.take(std::move(*received.item), !cancelled);
  }

  if (cancelled) return std::unexpected(failure(kCancelled, "the job was cancelled"));
  if (exit_code != 0) return std::unexpected(failure(kToolFailed, failure_message(state.tail, exit_code)));
  device::RunOutcome outcome;
  if (state.last_delta) outcome.summary = summary_from_delta(*state.last_delta);
  return outcome;
}

JobResult CliAgentSpawner::run(const AgentJob& job, const EventCallback& on_event, const CancelFlag& cancel) const {
  auto command = build_agent_command(job);
  if (!command) return std::unexpected(command.error());
  return run_command(*command, on_event, cancel);
}

}  // namespace kf_core::assistant::spawn
