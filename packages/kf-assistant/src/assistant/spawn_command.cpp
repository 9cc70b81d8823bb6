// The command line of a job's tool. Values that come with the job (prompt, system text,
// directory) are passed as single arguments, never through a shell; one that begins
// with "-" is passed in a form the tool's option parser cannot take for an option of
// its own.

#include <cstdlib>

#include <fmt/format.h>

#include "kf_core/assistant/spawn.hpp"
#include "kf_core/util/unicode.hpp"

namespace kf_core::assistant::spawn {

namespace {

// The empty test comes first because front() on an empty string is undefined. A lone "-" counts as
// an option too.
bool looks_like_option(std::string_view value) { return !value.empty() && value.front() == '-'; }

// The prompt normally follows "-p" directly. One that begins with a hyphen moves to the end: "-x"
// with no system text or turn limit gives -p --output-format stream-json --verbose -- -x.
std::vector<std::string> claude_args(const AgentJob& job) {
  const bool prompt_after_options = looks_like_option(job.prompt);
  std::vector<std::string> args{"-p"};
  if (!prompt_after_options) args.push_back(job.prompt);
  args.insert(args.end(), {"--output-format", "stream-json", "--verbose"});
  if (job.system && !job.system->empty()) {
    if (looks_like_option(*job.system)) {
      // Joined with "=" the text stays in the same argument as its option, so its leading hyphen
      // is never at the start of an argument.
      args.push_back("--append-system-prompt=" + *job.system);
    } else {
      args.insert(args.end(), {"--append-system-prompt", *job.system});
    }
  }
  if (job.max_turns) args.insert(args.end(), {"--max-turns", std::to_string(*job.max_turns)});
  // Must stay the last addition: what follows "--" is read as plain text, so an option appended
  // later would lose its meaning.
  if (prompt_after_options) args.insert(args.end(), {"--", job.prompt});
  return args;
}

// Takes the directory as build_agent_command filtered it, where a blank one is already absent, and
// not from the job's context. A prompt "-v" with directory "/src" gives exec --json --cd /src --
// -v. The job's system text and turn limit are not passed on.
std::vector<std::string> codex_args(const AgentJob& job, const std::optional<std::string>& cwd) {
  std::vector<std::string> args{"exec", "--json"};
  if (cwd) {
    if (looks_like_option(*cwd)) {
      args.push_back("--cd=" + *cwd);
    } else {
      args.insert(args.end(), {"--cd", *cwd});
    }
  }
  if (looks_like_option(job.prompt)) args.push_back("--");
  args.push_back(job.prompt);
  return args;
}

// A hyphen-led prompt is joined to its option, so "-x" becomes the single argument "-p=-x".
std::vector<std::string> gemini_args(const AgentJob& job) {
  if (looks_like_option(job.prompt)) return {"-p=" + job.prompt};
  return {"-p", job.prompt};
}

}  // namespace

// The word picks the variable: "CODEX" reads KELPFORGE_AGENT_CODEX_BIN. An unset, blank or invalid
// UTF-8 value falls back to the default name; any other is used as it stands, untrimmed. The
// result is a copy, since the buffer getenv returns belongs to the environment.
std::string bin_for(std::string_view word, std::string_view default_name) {
  const std::string variable = fmt::format("KELPFORGE_AGENT_{}_BIN", word);
  if (const char* value = std::getenv(variable.c_str()); value != nullptr) {
    const std::string_view text(value);
    if (util::is_valid_utf8(text) && !util::is_blank(text)) return std::string(text);
  }
  return std::string(default_name);
}

std::expected<AgentCommand, AgentFailure> build_agent_command(const AgentJob& job) {
  const auto kind = mapping::agent_kind_for_tool(job.tool);
  if (!kind) {
    return std::unexpected(AgentFailure{std::string(kUnsupportedTool), fmt::format("unsupported agent tool '{}'", job.tool)});
  }

  std::optional<std::string> cwd;
  // A blank directory counts as none, but one with spaces around it is kept unchanged. run_command
  // starts the tool in this directory, and Codex is also given it as an argument.
  if (job.context && job.context->cwd && !util::is_blank(*job.context->cwd)) cwd = *job.context->cwd;

  AgentCommand command{{}, {}, cwd, *kind};
  switch (*kind) {
    case AgentKind::Claude:
      command.args = claude_args(job);
      command.bin = bin_for("CLAUDE", "claude");
      break;
    case AgentKind::Codex:
      command.args = codex_args(job, cwd);
      command.bin = bin_for("CODEX", "codex");
      break;
    case AgentKind::Gemini:
      command.args = gemini_args(job);
      command.bin = bin_for("GEMINI", "gemini");
      break;
  }
  return command;
}

}  // namespace kf_core::assistant::spawn

namespace kf_core::assistant::spawn {

// Returns nothing when the job may go ahead. Sizes are in bytes, not characters, and a text of
// exactly kMaxArgumentBytes still passes. The prompt is checked first, so it is the one reported
// when both texts are too long.
std::optional<AgentFailure> refuse_job(const AgentJob& job) {
  const auto kind = mapping::agent_kind_for_tool(job.tool);
  if (!kind) return std::nullopt;  // it fails as an unsupported tool
  const auto too_long = [](std::string_view what, std::size_t bytes) {
    return AgentFailure{std::string(kPromptTooLong),
                        fmt::format("the {} is {} bytes, over the limit of {} bytes that a tool takes in one argument",
                                    what, bytes, kMaxArgumentBytes)};
  };
  if (job.prompt.size() > kMaxArgumentBytes) return too_long("prompt", job.prompt.size());
  // Only the Claude tool is given the system text, and only when it is not empty.
  if (*kind == AgentKind::Claude && job.system && job.system->size() > kMaxArgumentBytes) {
    return too_long("system text", job.system->size());
  }
  return std::nullopt;
}

std::optional<AgentFailure> CliAgentSpawner::refuse(const AgentJob& job) const { return refuse_job(job); }

}  // namespace kf_core::assistant::spawn
