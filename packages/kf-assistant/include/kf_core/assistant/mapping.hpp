#pragma once
// From a tool's standard output to relay events: the tool names the relay accepts, and
// the mapping of one output line, normalised as the line normaliser does (line ends cut,
// blank lines dropped, type and role read from the JSON), every text it emits redacted.

#include <atomic>
#include <chrono>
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
[[nodiscard]] std::optional<AgentKind> agent_kind_for_tool(std::string_view name);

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
// It also holds back the end of a streamed chunk (see map_cli_line) until the text that
// follows it has come.
struct StreamState {
  bool inside_private_key = false;
  CancelCheck cancel;
  // The end of the last chunk, as the tool wrote it (not yet redacted), the role of its
  // message, and when it was held back.
  std::string held;
  std::string held_role;
  std::chrono::steady_clock::time_point held_since{};
};

// How much of a chunk's end is held back at most.
inline constexpr std::size_t kHeldChunkBytes = 4096;
// How long held text waits for the next chunk before it goes out on its own.
inline constexpr std::chrono::milliseconds kHeldChunkWait{200};

// One standard-output line to zero or more events, in order. The counter is the line
// normaliser's sequence number; it advances by one for every line that is not blank.
// How the line is mapped follows from the line as the tool wrote it (a JSON object that
// the reader cut at its limit is read as far as it goes); every text that an event carries
// (content, tool result, tool id and name, each key, string and number of a tool's input)
// is redacted after its JSON is decoded, to any depth, and the lines of a private key are
// hidden from its BEGIN line to its END line across the lines of the stream. The work is
// linear in the line.
// A line that streams a message in chunks (a JSON object with "delta": true whose content
// is a string) does not go out on its own: a secret can be split between two chunks, so
// the end of each chunk (its last two runs of non-blank text, and the runs before them
// that name a secret, such as "KEY =", "Bearer" or "--password"; at most kHeldChunkBytes)
// is held back in the
// stream and goes out joined to the next chunk of the same message, every part redacted
// as a whole. Any other line first lets the held text go, as its own content delta.
std::vector<protocol::AgentStreamEvent> map_cli_line(AgentKind kind, std::string_view line, std::uint64_t& counter,
                                                     StreamState& stream);
// The text the stream holds back, as the content delta it goes out as (none when it holds
// none or only white space); the stream then holds nothing. For the end of a job, and for
// held_due.
std::vector<protocol::AgentStreamEvent> flush_held(StreamState& stream);

// When the held text is to go out though no line came (kHeldChunkWait after it was held),
// or none when the stream holds nothing.
[[nodiscard]] std::optional<std::chrono::steady_clock::time_point> held_due(const StreamState& stream);

// A line on its own, outside any private key, with nothing held back after it.
std::vector<protocol::AgentStreamEvent> map_cli_line(AgentKind kind, std::string_view line, std::uint64_t& counter);

// A line of another stream of the job (standard error) with the lines of a private key
// hidden as map_cli_line hides them; otherwise unchanged (not redacted).
std::string mask_private_keys(std::string_view line, StreamState& stream);

// At most one content delta: the text trimmed of Unicode white space, none when blank.
std::vector<protocol::AgentStreamEvent> text_delta(std::string_view text);

}  // namespace kf_core::assistant::mapping
