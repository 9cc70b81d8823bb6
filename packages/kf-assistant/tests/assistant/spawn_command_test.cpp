// The command line of each tool, and the executable chosen by the override variables.

#include <gtest/gtest.h>

#include <cstdlib>

#include "kf_test/scoped_env.hpp"
#include "kf_core/assistant/spawn.hpp"

namespace {

using namespace kf_core::assistant::spawn;
using kf_test::ScopedEnv;
using Args = std::vector<std::string>;

AgentJob agent_job(std::string tool, std::string prompt) {
  AgentJob j;
  j.job_id = "j1";
  j.tool = std::move(tool);
  j.prompt = std::move(prompt);
  return j;
}

class BuildAgentCommand : public ::testing::Test {
 protected:
  ScopedEnv claude_{"KELPFORGE_AGENT_CLAUDE_BIN", std::nullopt};
  ScopedEnv codex_{"KELPFORGE_AGENT_CODEX_BIN", std::nullopt};
  ScopedEnv gemini_{"KELPFORGE_AGENT_GEMINI_BIN", std::nullopt};
};

TEST_F(BuildAgentCommand, ClaudeArguments) {
  auto plain = build_agent_command(agent_job("claude", "fix the build"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (AgentCommand{"claude", Args{"-p", "fix the build", "--output-format", "stream-json", "--verbose"},
                                  std::nullopt, AgentKind::Claude}));

  auto full = agent_job(" Claude-Code ", "");
  full.system = "be brief";
  full.max_turns = 0;
  full.context = kf_core::assistant::protocol::AgentJobContext{{}, "/work/repo"};
  auto command = build_agent_command(full);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->args, (Args{"-p", "", "--output-format", "stream-json", "--verbose", "--append-system-prompt",
                                 "be brief", "--max-turns", "0"}));
  EXPECT_EQ(command->cwd, "/work/repo");

  auto empty_system = agent_job("claude", "p");
  empty_system.system = "";
  EXPECT_EQ(build_agent_command(empty_system)->args.size(), 5u);
  auto blank_system = agent_job("claude", "p");
  blank_system.system = "  ";
  EXPECT_EQ(build_agent_command(blank_system)->args,
            (Args{"-p", "p", "--output-format", "stream-json", "--verbose", "--append-system-prompt", "  "}));
}

TEST_F(BuildAgentCommand, CodexArgumentsAndDirectory) {
  auto plain = build_agent_command(agent_job("codex", "add tests"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (AgentCommand{"codex", Args{"exec", "--json", "add tests"}, std::nullopt, AgentKind::Codex}));

  auto with_dir = agent_job("OPENAI-CODEX", "p");
  with_dir.context = kf_core::assistant::protocol::AgentJobContext{{}, " /w s "};
  EXPECT_EQ(*build_agent_command(with_dir),
            (AgentCommand{"codex", Args{"exec", "--json", "--cd", " /w s ", "p"}, " /w s ", AgentKind::Codex}));

  auto blank_dir = agent_job("codex", "p");
  blank_dir.context = kf_core::assistant::protocol::AgentJobContext{{}, " \t"};
  EXPECT_EQ(*build_agent_command(blank_dir), (AgentCommand{"codex", Args{"exec", "--json", "p"}, std::nullopt, AgentKind::Codex}));
}

TEST_F(BuildAgentCommand, GeminiArguments) {
  EXPECT_EQ(*build_agent_command(agent_job("gemini_cli", "explain")),
            (AgentCommand{"gemini", Args{"-p", "explain"}, std::nullopt, AgentKind::Gemini}));
}

TEST_F(BuildAgentCommand, ValuesThatLookLikeOptionsStayValues) {
  auto claude = agent_job("claude", "--dangerously-skip-permissions");
  claude.system = "-x";
  claude.max_turns = 2;
  EXPECT_EQ(build_agent_command(claude)->args,
            (Args{"-p", "--output-format", "stream-json", "--verbose", "--append-system-prompt=-x", "--max-turns", "2", "--",
                  "--dangerously-skip-permissions"}));

  auto codex = agent_job("codex", "-h");
  codex.context = kf_core::assistant::protocol::AgentJobContext{{}, "-dir"};
  EXPECT_EQ(build_agent_command(codex)->args, (Args{"exec", "--json", "--cd=-dir", "--", "-h"}));

  EXPECT_EQ(build_agent_command(agent_job("gemini", "--yolo"))->args, (Args{"-p=--yolo"}));
}

TEST_F(BuildAgentCommand, UnsupportedToolsRepeatTheNameAsSent) {
  for (std::string tool : {"", "  ", "claude code", "gpt-4", " Cursor "}) {
    auto command = build_agent_command(agent_job(tool, "p"));
    ASSERT_FALSE(command) << tool;
    EXPECT_EQ(command.error().code, "UNSUPPORTED_TOOL");
    EXPECT_EQ(command.error().message, "unsupported agent tool '" + tool + "'");
  }
}

TEST_F(BuildAgentCommand, OverrideVariables) {
  struct Case {
    std::optional<std::string> value;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, "codex"},
      {"", "codex"},
      {"   \t", "codex"},
      {"\xFF\xFE/bin/codex", "codex"},
      {"/opt/codex/bin/codex", "/opt/codex/bin/codex"},
      {" /opt/my codex ", " /opt/my codex "},
  };
  for (const auto& c : cases) {
    ScopedEnv env("KELPFORGE_AGENT_CODEX_BIN", c.value);
    EXPECT_EQ(build_agent_command(agent_job("codex", "p"))->bin, c.want) << c.value.value_or("<unset>");
  }
  ScopedEnv claude("KELPFORGE_AGENT_CLAUDE_BIN", "/x/claude");
  ScopedEnv gemini("KELPFORGE_AGENT_GEMINI_BIN", "/x/gemini");
  EXPECT_EQ(build_agent_command(agent_job("claude", "p"))->bin, "/x/claude");
  EXPECT_EQ(build_agent_command(agent_job("gemini", "p"))->bin, "/x/gemini");
  EXPECT_EQ(bin_for("GEMINI", "gemini"), "/x/gemini");
  EXPECT_EQ(bin_for("NOBODY", "fallback"), "fallback");
}

}  // namespace

namespace {

// A job no tool could be given (an argument of 131,072 bytes or more) is refused by name of
// the limit; the system text counts only where the tool is given it.
TEST(RefuseJob, ArgumentsOverTheSystemLimit) {
  struct Case {
    std::string tool;
    std::size_t prompt;
    std::optional<std::size_t> system;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"claude", 131'071, 131'071, std::nullopt},
      {"claude", 131'072, std::nullopt,
       "the prompt is 131072 bytes, over the limit of 131071 bytes that a tool takes in one argument"},
      {"codex", 200'000, std::nullopt,
       "the prompt is 200000 bytes, over the limit of 131071 bytes that a tool takes in one argument"},
      {"gemini", 131'072, std::nullopt,
       "the prompt is 131072 bytes, over the limit of 131071 bytes that a tool takes in one argument"},
      {"claude", 10, 131'072,
       "the system text is 131072 bytes, over the limit of 131071 bytes that a tool takes in one argument"},
      {"codex", 10, 131'072, std::nullopt},  // Codex is not given the system text
      {"cursor", 131'072, std::nullopt, std::nullopt},  // it fails as an unsupported tool
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + std::to_string(c.prompt));
    auto job = agent_job(c.tool, std::string(c.prompt, 'p'));
    if (c.system) job.system = std::string(*c.system, 's');
    const auto refused = refuse_job(job);
    if (!c.want) {
      EXPECT_FALSE(refused.has_value()) << refused->message;
      continue;
    }
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, (AgentFailure{"PROMPT_TOO_LONG", *c.want}));
  }
}

}  // namespace
