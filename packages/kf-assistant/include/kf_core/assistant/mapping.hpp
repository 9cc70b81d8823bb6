#pragma once
// From a tool's standard output to relay events: the tool names the relay accepts, and
// the mapping of one output line, normalised as the line normaliser does (line ends cut,
// blank lines dropped, type and role read from the JSON), every text it emits redacted.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kf_core/assistant/protocol.hpp"

namespace kf_core::assistant::mapping {

// Which tool runs a job; held as one byte, which is also the line normaliser's agent value.
enum class AgentKind : std::uint8_t { Claude = 0, Codex = 1, Gemini = 2 };

// Trims Unicode white space, lower-cases ASCII letters and looks the name up:
// claude, claude-code, claude_code; codex, openai-codex; gemini, gemini-cli, gemini_cli.
std::optional<AgentKind> agent_kind_for_tool(std::string_view name);

// How the mapping looks for a cancel of the job: the job's cancel flag, or any check (a
// test counts its looks with one). No flag and no check: never cancelled.
class CancelCheck {
 public:
  CancelCheck& operator=(const std::atomic<bool>* flag) {
    flag_ = flag;
    check_ = nullptr;
    return *this;
  }
  CancelCheck& operator=(std::function<bool()> check) {
    flag_ = nullptr;
    check_ = std::move(check);
    return *this;
  }
  bool operator()() const {
    if (check_) return check_();
    return flag_ != nullptr && flag_->load(std::memory_order_relaxed);
  }

 private:
  const std::atomic<bool>* flag_ = nullptr;
  std::function<bool()> check_;
};

// What the mapping carries from one line of a job's output to the next: whether the
// output stands inside a private key that is printed over several lines, between its
// BEGIN and its END line. One per stream of a job, starting outside.
// The job's cancel rides along: it is looked for before each string of a line is scanned;
// from the look that finds it, nothing more of the line is read and the line gives no
// events.
struct StreamState {
  bool inside_private_key = false;
  CancelCheck cancel;
};

// One standard-output line to zero or more events, in order. The counter is the line
// normaliser's sequence number; it advances by one for every line that is not blank.
// How the line is mapped follows from the line as the tool wrote it (a JSON object that
// the reader cut at its limit is read as far as it goes); every text that an event carries
// (content, tool result, tool id and name, each key, string and number of a tool's input)
// is redacted after its JSON is decoded, to any depth, and the lines of a private key are
// hidden from its BEGIN line to its END line across the lines of the stream. The work is
// linear in the line.
std::vector<protocol::AgentStreamEvent> map_cli_line(AgentKind kind, std::string_view line, std::uint64_t& counter,
                                                     StreamState& stream);
// A line on its own, outside any private key.
std::vector<protocol::AgentStreamEvent> map_cli_line(AgentKind kind, std::string_view line, std::uint64_t& counter);

// A line of another stream of the job (standard error) with the lines of a private key
// hidden as map_cli_line hides them; otherwise unchanged (not redacted).
std::string mask_private_keys(std::string_view line, StreamState& stream);

// At most one content delta: the text trimmed of Unicode white space, none when blank.
std::vector<protocol::AgentStreamEvent> text_delta(std::string_view text);

}  // namespace kf_core::assistant::mapping
