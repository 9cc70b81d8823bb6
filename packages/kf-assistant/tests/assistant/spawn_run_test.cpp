// Real child processes: what the tool receives (arguments, environment, directory,
// streams, signals, descriptors), how its output becomes events, how it ends, and how a
// cancel stops it together with what it started.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kelpforge_pty_core/redact/redact.hpp"
#include "kf_core/assistant/protocol.hpp"
#include "kf_core/assistant/spawn.hpp"
#include "kf_test/process.hpp"
#include "kf_test/scoped_env.hpp"
#include "kf_test/temp_dir.hpp"
#include "kf_test/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kf_core::assistant::spawn;
using kf_core::assistant::protocol::AgentStreamEvent;
using kf_test::ScopedEnv;
using Events = std::vector<AgentStreamEvent>;
namespace fs = std::filesystem;

CancelFlag flag(bool value = false) { return std::make_shared<std::atomic<bool>>(value); }

struct RunResult {
  JobResult result;
  Events events;
};

RunResult run_sh(const std::string& script, std::vector<std::string> extra = {}, std::optional<std::string> cwd = std::nullopt,
           CancelFlag cancel = flag()) {
  AgentCommand command{"/bin/sh", {"-c", script, "sh"}, std::move(cwd), AgentKind::Gemini};
  command.args.insert(command.args.end(), extra.begin(), extra.end());
  Events events;
  auto result = run_command(command, [&](AgentStreamEvent e) { events.push_back(std::move(e)); }, cancel);
  return RunResult{std::move(result), std::move(events)};
}

// The script, cancelled as soon as its first event has come (no guess at how long the
// start takes on a busy machine).
RunResult run_sh_cancelled_at_first_event(const std::string& script) {
  AgentCommand command{"/bin/sh", {"-c", script, "sh"}, std::nullopt, AgentKind::Gemini};
  auto cancel = flag();
  Events events;
  auto result = run_command(command, [&](AgentStreamEvent e) {
    events.push_back(std::move(e));
    cancel->store(true);
  }, cancel);
  return RunResult{std::move(result), std::move(events)};
}

std::vector<std::string> texts(const Events& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.text);
  return out;
}

TEST(RunCommand, ArgumentsArriveAsAVectorNotThroughAShell) {
  kf_test::TempDir dir("kf-spawn");
  const std::string marker = dir.path().string() + "/touched";
  auto run = run_sh(R"(for a in "$@"; do printf '<%s>\n' "$a"; done)",
                    {"two words", "$(touch " + marker + ")", "a;b|c", "'q'\"", "", "-p"});
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(texts(run.events), (std::vector<std::string>{"<two words>", "<$(touch " + marker + ")>", "<a;b|c>",
                                                         "<'q'\">", "<>", "<-p>"}));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(RunCommand, EnvironmentDirectoryAndStandardInput) {
  ScopedEnv mark("KF_SPAWN_TEST_MARK", "mark-7");
  kf_test::TempDir dir("kf-spawn");
  auto run = run_sh(R"(printf '%s\n' "$KF_SPAWN_TEST_MARK"; pwd; cat; echo stdin-closed)", {}, dir.path().string());
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(texts(run.events), (std::vector<std::string>{"mark-7", fs::canonical(dir.path().string()).string(), "stdin-closed"}));
}

TEST(RunCommand, ChildStartsWithDefaultSigpipeAndOnlyItsThreeStreams) {
  const auto old = ::signal(SIGPIPE, SIG_IGN);
  const int stray = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(stray, 3);
  // The shell reads the bit itself: a mask of sixteen zeros would reach us redacted as a
  // card number.
  auto run = run_sh(R"sh(mask=$(awk '/^SigIgn/ {print $2}' /proc/$$/status); echo "SIGPIPE ignored: $(( 0x$mask >> )sh" +
                    std::to_string(SIGPIPE - 1) + R"sh( & 1 ))"; ls /proc/$$/fd)sh");
  ::close(stray);
  ::signal(SIGPIPE, old);
  ASSERT_TRUE(run.result.has_value());
  const auto lines = texts(run.events);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "SIGPIPE ignored: 0");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), (std::vector<std::string>{"0", "1", "2"}));
}

TEST(RunCommand, StartFailures) {
  Events none;
  const auto ignore = [&](AgentStreamEvent e) { none.push_back(std::move(e)); };

  auto missing = run_command({"kf-no-such-tool-4711", {}, std::nullopt, AgentKind::Codex}, ignore, flag());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (AgentFailure{"TOOL_NOT_FOUND", "local AI CLI 'kf-no-such-tool-4711' is not installed or not on PATH"}));

  auto missing_dir = run_command({"/bin/sh", {"-c", "true"}, "/nonexistent/kf-dir", AgentKind::Codex}, ignore, flag());
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error(), (AgentFailure{"TOOL_NOT_FOUND", "local AI CLI '/bin/sh' is not installed or not on PATH"}));

  kf_test::TempDir dir("kf-spawn");
  const std::string plain_file = dir.path().string() + "/not-executable";
  std::ofstream(plain_file) << "#!/bin/sh\n";
  ::chmod(plain_file.c_str(), 0644);
  auto denied = run_command({plain_file, {}, std::nullopt, AgentKind::Claude}, ignore, flag());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(),
            (AgentFailure{"SPAWN_FAILED", "failed to launch '" + plain_file + "': Permission denied (os error 13)"}));

  auto nul = run_command({"/bin/sh", {"-c", std::string("echo a\0b", 8)}, std::nullopt, AgentKind::Claude}, ignore, flag());
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().code, "SPAWN_FAILED");
  EXPECT_TRUE(none.empty());
}

TEST(RunCommand, ExitStatusAndTheStandardErrorTail) {
  auto silent = run_sh("exit 0");
  ASSERT_TRUE(silent.result.has_value());
  EXPECT_EQ(*silent.result, kf_core::assistant::device::RunOutcome{});

  auto tail = run_sh(R"(
    echo out
    i=1
    while [ $i -le 10 ]; do echo "  line $i  " >&2; echo "" >&2; echo " " >&2; i=$((i + 1)); done
    echo "token ghp_abcdefghijklmnopqrstuvwxyz0123456789" >&2
    exit 3)");
  ASSERT_FALSE(tail.result);
  EXPECT_EQ(tail.result.error().code, "TOOL_FAILED");
  EXPECT_EQ(tail.result.error().message,
            "  line 4  \n  line 5  \n  line 6  \n  line 7  \n  line 8  \n  line 9  \n  line 10  \ntoken [REDACTED-GH-TOKEN]");
  EXPECT_EQ(texts(tail.events), std::vector<std::string>{"out"});  // events before a failure stay forwarded

  auto code = run_sh("echo '   ' >&2; exit 7");
  ASSERT_FALSE(code.result);
  EXPECT_EQ(code.result.error(), (AgentFailure{"TOOL_FAILED", "the local AI CLI exited with code 7"}));

  auto killed = run_sh("kill -9 $$");
  ASSERT_FALSE(killed.result);
  EXPECT_EQ(killed.result.error(), (AgentFailure{"TOOL_FAILED", "the local AI CLI exited with code -1"}));
}

// Failure texts are read as every emitted text is: the executable's path in a start
// failure, and standard-error lines whose tokens hide behind JSON escapes.
TEST(RunCommand, FailureTextsCarryNoSecret) {
  const std::string body = "F4ilT3xtT0k3nA1b2C3d4E5f6G7h8I9j0";
  const auto ignore = [](AgentStreamEvent) {};
  kf_test::TempDir dir("kf-spawn");
  const std::string in_dir = dir.path().string() + "/ghp_" + body;
  fs::create_directory(in_dir);

  struct Case {
    std::string name;
    AgentCommand command;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not_found", {in_dir + "/claude", {}, std::nullopt, AgentKind::Claude}, "TOOL_NOT_FOUND",
       "local AI CLI '" + dir.path().string() + "/[REDACTED-GH-TOKEN]/claude' is not installed or not on PATH"},
      {"spawn_failed", {in_dir, {}, std::nullopt, AgentKind::Claude}, "SPAWN_FAILED",
       "failed to launch '" + dir.path().string() + "/[REDACTED-GH-TOKEN]': Permission denied (os error 13)"},
      {"stderr_escaped_line_feed",
       {"/bin/sh", {"-c", R"(printf '%s\n' 'error: {"detail":"bad\nghp_)" + body + R"("}' >&2; exit 2)"}, std::nullopt,
        AgentKind::Claude},
       "TOOL_FAILED", R"(error: {"detail":"bad\n[REDACTED-GH-TOKEN]"})"},
      {"stderr_unicode_escape",
       {"/bin/sh", {"-c", R"(printf '%s\n' 'note id \u0067hp_)" + body + R"(' >&2; exit 2)"}, std::nullopt,
        AgentKind::Claude},
       "TOOL_FAILED", "note id [REDACTED-GH-TOKEN]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_command(c.command, ignore, flag());
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().code, c.code);
    EXPECT_EQ(run.error().message, c.message);
    EXPECT_EQ(run.error().message.find(body.substr(0, 12)), std::string::npos);
  }
}

// A private key printed line by line stays hidden from its BEGIN line to its END line, on
// standard output and in the standard-error tail alike; each job starts outside a key.
TEST(RunCommand, PrivateKeyLinesAreRedactedWithinTheJob) {
  const std::string key = R"(
    echo "-----BEGIN EC PRIVATE KEY-----"
    echo "MHcCAQEEIBkg4LVWM9nuwNSk3yByxZpYRTBnVJk5oWX8bdeTAXcPoAoGCCqGSM49"
    echo "AwEHoUQDQgAEvbmtT7ZW7bGFFd0vCzQxnCsbr1HWJ1W0KD3Ry8C7Qe5aDhRdFbsT"
    echo "-----END EC PRIVATE KEY-----"
    echo after)";
  auto out = run_sh(key);
  ASSERT_TRUE(out.result.has_value());
  EXPECT_EQ(texts(out.events), (std::vector<std::string>{"[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]",
                                                         "[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]", "after"}));
  auto err = run_sh("{" + key + "\n} >&2; exit 1");
  ASSERT_FALSE(err.result);
  EXPECT_EQ(err.result.error().message,
            "[REDACTED-PRIVATE-KEY]\n[REDACTED-PRIVATE-KEY]\n[REDACTED-PRIVATE-KEY]\n[REDACTED-PRIVATE-KEY]\nafter");
  auto next = run_sh("echo AwEHoUQDQgAEvbmtT7ZW7bGFFd0vCzQxnCsbr1HWJ1W0KD3Ry8C7Qe5aDhRdFbsT");
  EXPECT_EQ(texts(next.events), std::vector<std::string>{"AwEHoUQDQgAEvbmtT7ZW7bGFFd0vCzQxnCsbr1HWJ1W0KD3Ry8C7Qe5aDhRdFbsT"});
}

TEST(RunCommand, LinesAndTheirEncoding) {
  auto run = run_sh(R"sh(printf 'first\r\nsecond'; printf '\n%s\n' "$(head -c 100000 /dev/zero | tr '\0' x)"; printf 'last no newline')sh");
  ASSERT_TRUE(run.result.has_value());
  ASSERT_EQ(run.events.size(), 4u);
  EXPECT_EQ(run.events[0].text, "first");
  EXPECT_EQ(run.events[1].text, "second");
  EXPECT_EQ(run.events[2].text, std::string(100000, 'x'));
  EXPECT_EQ(run.events[3].text, "last no newline");

  // Output stops being read at the first line that is not UTF-8; the exit status decides.
  auto bad = run_sh(R"(printf 'before\n\377\376 bad\nafter\n'; echo err-after >&2; exit 0)");
  ASSERT_TRUE(bad.result.has_value());
  EXPECT_EQ(texts(bad.events), std::vector<std::string>{"before"});
  EXPECT_EQ(bad.result->summary, "before");
}

TEST(RunCommand, EventsComeOnTheCallingThread) {
  const auto me = std::this_thread::get_id();
  bool same = true;
  AgentCommand command{"/bin/sh", {"-c", "echo a; echo b >&2; echo c"}, std::nullopt, AgentKind::Gemini};
  auto result = run_command(command, [&](AgentStreamEvent) { same = same && std::this_thread::get_id() == me; }, flag());
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(same);
}

TEST(RunCommand, CancelKillsTheToolAndWhatItStarted) {
  const auto start = std::chrono::steady_clock::now();
  // The sleep is a child of the shell and holds the output pipes too.
  auto run = run_sh_cancelled_at_first_event("echo started; sleep 60; echo never");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), (AgentFailure{"CANCELLED", "the job was cancelled"}));
  EXPECT_EQ(texts(run.events), std::vector<std::string>{"started"});
  EXPECT_LT(took, 30s);  // not held up by the sleep
}


std::shared_ptr<std::atomic<bool>> cancel_after(std::thread& canceller, std::chrono::milliseconds delay) {
  auto cancel = flag();
  canceller = std::thread([cancel, delay] {
    std::this_thread::sleep_for(delay);
    cancel->store(true);
  });
  return cancel;
}

// What the tool leaves behind cannot keep a job from ending: once the tool has ended the
// readers get a short grace, then the job ends with the tool's own status.
TEST(RunCommand, AChildHoldingTheOutputDoesNotHoldTheJob) {
  const auto start = std::chrono::steady_clock::now();
  auto run = run_sh("echo started; sleep 60 & echo $!; exit 0");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(run.result.has_value()) << run.result.error().message;
  const auto lines = texts(run.events);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "started");
  EXPECT_EQ(run.result->summary, lines[1]);
  EXPECT_LT(took, 30s);  // not the 60 s of the child
  ::kill(std::stoi(lines[1]), SIGKILL);

  auto failed = run_sh("sleep 60 & echo $!; echo broken >&2; exit 4");
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error(), (AgentFailure{"TOOL_FAILED", "broken"}));
  ::kill(std::stoi(texts(failed.events).at(0)), SIGKILL);
}

// A cancel ends the tool and what it started, also a child that left the tool's process
// group and session, and the job ends at once even while such a child holds the pipes.
TEST(RunCommand, ACancelEndsChildrenThatLeftTheGroup) {
  const auto start = std::chrono::steady_clock::now();
  auto run = run_sh_cancelled_at_first_event("setsid sleep 60 & echo $!; sleep 60");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), (AgentFailure{"CANCELLED", "the job was cancelled"}));
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_LT(took, 30s);
  const pid_t holder = std::stoi(run.events[0].text);
  EXPECT_TRUE(kf_test::all_gone_within({&holder, 1}, 10s));
}

// However a run ends, nothing the tool started outlives it: neither a child in the tool's
// process group that holds its output, nor a daemon that left the group and its parent by
// a double fork into a session of its own.
TEST(RunCommand, NothingTheToolStartedOutlivesTheRun) {
  struct Case {
    std::string_view prompt;
    bool cancel;
    std::optional<AgentFailure> want;  // none: success
  };
  const Case cases[] = {
      {"tree-done", false, std::nullopt},
      {"tree-fail", false, AgentFailure{"TOOL_FAILED", "tree failed"}},
      {"tree", true, AgentFailure{"CANCELLED", "the job was cancelled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    kf_test::TempDir dir("kf-spawn");
    const auto pids_file = dir.path() / "pids";
    auto cancel = flag();
    std::vector<pid_t> pids;
    std::thread watcher([&] {
      pids = kf_test::wait_for_pids(pids_file, 3);
      if (c.cancel) cancel->store(true);
    });
    const AgentCommand command{kf_test::fake_agent_path(), {"-p", std::string(c.prompt) + ":" + pids_file.string()},
                               std::nullopt, AgentKind::Gemini};
    Events events;
    auto result = run_command(command, [&](AgentStreamEvent e) { events.push_back(std::move(e)); }, cancel);
    watcher.join();
    ASSERT_EQ(pids.size(), 3u);
    if (c.want) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.want);
    } else {
      EXPECT_TRUE(result.has_value());
    }
    EXPECT_TRUE(kf_test::all_gone_within(pids, 5s)) << "a process the tool started outlived the run";
    for (const pid_t pid : pids) {
      if (!kf_test::process_gone(pid)) ::kill(pid, SIGKILL);  // what would outlive the run
    }
  }
}

// A tool that closed its output and runs on is still waited for, but a cancel ends it.
TEST(RunCommand, ACancelReachesAToolThatClosedItsOutput) {
  std::thread canceller;
  auto cancel = cancel_after(canceller, 500ms);
  const auto start = std::chrono::steady_clock::now();
  auto run = run_sh("exec >/dev/null 2>&1; sleep 60", {}, std::nullopt, cancel);
  canceller.join();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().code, "CANCELLED");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// A line of any length costs at most the keep limit: its first bytes become the event
// (cut to 1 MiB by the normaliser), the rest is dropped, and the lines after it follow.
TEST(RunCommand, LongLinesAreCutWhileTheyAreRead) {
  auto run = run_sh(R"sh(head -c 6000000 /dev/zero | tr '\0' x; printf '\nafter\n'; head -c 3000000 /dev/zero | tr '\0' y)sh");
  ASSERT_TRUE(run.result.has_value());
  ASSERT_EQ(run.events.size(), 3u);
  EXPECT_EQ(run.events[0].text, std::string(1'048'576, 'x'));
  EXPECT_EQ(run.events[1].text, "after");
  EXPECT_EQ(run.events[2].text, std::string(1'048'576, 'y'));

  // Bytes that are not UTF-8 in the dropped part still end the stream there.
  auto bad = run_sh(R"sh(echo before; head -c 2000000 /dev/zero | tr '\0' x; printf '\377\nafter\n')sh");
  ASSERT_TRUE(bad.result.has_value());
  EXPECT_EQ(texts(bad.events), std::vector<std::string>{"before"});
}

// A message streamed in chunks: a token that two chunks split leaves as one marker, and
// nothing of it in the clear.
TEST(RunCommand, ASecretSplitBetweenChunksDoesNotLeaveInHalves) {
  auto run = run_sh(R"sh(
printf '%s\n' '{"type":"message","role":"assistant","content":"the token is ghp_A1b2C3d4E5","delta":true}'
printf '%s\n' '{"type":"message","role":"assistant","content":"f6G7h8I9j0K1l2M3n4O5p6Q7r8 and DB_PASSWORD=Spl1t","delta":true}'
printf '%s\n' '{"type":"message","role":"assistant","content":"Passw0rdXy ok","delta":true}')sh");
  ASSERT_TRUE(run.result.has_value());
  std::string joined;
  for (const auto& e : run.events) {
    EXPECT_EQ(e.text.find("A1b2C3d4"), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("f6G7h8I9"), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("Spl1t"), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("Passw0rdXy"), std::string::npos) << e.text;
    joined += e.text;
  }
  EXPECT_EQ(joined, "the token is [REDACTED-GH-TOKEN] and DB_PASSWORD=[REDACTED-ENV] ok");
}

// What a chunk holds back goes out on its own once the tool has been quiet a moment: the
// tool here writes its next chunk only after that text has come (or after ten seconds).
TEST(RunCommand, HeldTextGoesOutWhenTheToolIsQuiet) {
  kf_test::TempDir dir;
  const std::string seen = (dir.path() / "seen").string();
  AgentCommand command{"/bin/sh",
                       {"-c", R"sh(
printf '%s\n' '{"type":"message","role":"assistant","content":"Hello wor","delta":true}'
i=0; while [ ! -f "$1" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
printf '%s\n' '{"type":"message","role":"assistant","content":"ld again","delta":true}')sh",
                        "sh", seen},
                       std::nullopt, AgentKind::Gemini};
  Events events;
  auto result = run_command(command, [&](AgentStreamEvent e) {
    events.push_back(std::move(e));
    std::ofstream(seen) << "x";
  }, flag());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(texts(events), (std::vector<std::string>{"Hello wor", "ld again"}));
}

// A failing tool's long standard-error lines: each kept line is bounded, so the failure
// frame stays within 64 KiB however long the lines and however their bytes escape in JSON.
TEST(RunCommand, LongStandardErrorLinesKeepTheFailureFrameSmall) {
  auto run = run_sh(R"sh(
    i=1
    while [ $i -le 9 ]; do
      head -c 1200000 /dev/zero | tr '\0' e; echo
      head -c 1200000 /dev/zero | tr '\0' '\001'; echo
      i=$((i + 1))
    done >&2
    echo "short last" >&2
    exit 3)sh");
  ASSERT_FALSE(run.result);
  ASSERT_EQ(run.result.error().code, "TOOL_FAILED");
  const std::string frame = kf_core::assistant::protocol::agent_error_frame("job-1", run.result.error().code,
                                                                           run.result.error().message);
  EXPECT_LE(frame.size(), 64u * 1024u);
  const auto& message = run.result.error().message;
  std::vector<std::string> lines;
  for (std::size_t at = 0;;) {
    const auto nl = message.find('\n', at);
    lines.push_back(message.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), kTailLines);
  EXPECT_EQ(lines.back(), "short last");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const char c = i % 2 == 0 ? '\001' : 'e';
    ASSERT_GT(lines[i].size(), 3u);
    EXPECT_EQ(lines[i].substr(lines[i].size() - 3), "\u2026");
    EXPECT_EQ(lines[i].find_first_not_of(c), lines[i].size() - 3) << "a line is cut, not altered";
    EXPECT_GT(lines[i].size(), 1000u) << "a line keeps what fits";
  }
}

TEST(RunCommand, AlreadyCancelledForwardsNothing) {
  auto run = run_sh("echo hello; exit 0", {}, std::nullopt, flag(true));
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().code, "CANCELLED");
  EXPECT_TRUE(run.events.empty());
}

TEST(SummaryFromDelta, FirstLineTrimmedAndCut) {
  struct Case {
    std::string delta;
    std::string want;
  };
  const std::string two_hundred(200, 'a');
  const Case cases[] = {
      {"Done.\nMore detail", "Done."},
      {"  Done. \r\nMore", "Done."},
      {"\nsecond line", "Response complete"},
      {" \t ", "Response complete"},
      {"one line only", "one line only"},
      {two_hundred, two_hundred},
      {std::string(250, 'b'), std::string(200, 'b') + "\u2026"},
      // The 200th byte falls inside "é" (bytes 200 and 201): cut before it.
      {std::string(199, 'c') + "\u00E9" + "tail", std::string(199, 'c') + "\u2026"},
      {std::string(198, 'c') + "\u00E9" + "tail", std::string(198, 'c') + "\u00E9" + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_from_delta(c.delta), c.want) << c.delta.substr(0, 20);
}

TEST(PushTail, KeepsTheLastEightNonBlankLines) {
  std::vector<std::string> tail;
  push_tail(tail, "");
  push_tail(tail, " \u3000 ");
  for (int i = 1; i <= 10; ++i) push_tail(tail, " l" + std::to_string(i));
  EXPECT_EQ(tail, (std::vector<std::string>{" l3", " l4", " l5", " l6", " l7", " l8", " l9", " l10"}));
}

// The spawner as the relay uses it: the tool chosen by name, found through the override
// variable, its Claude-style output mapped and redacted.
class CliSpawner : public ::testing::Test {
 protected:
  RunResult run(const std::string& tool, const std::string& prompt, std::optional<std::string> cwd = std::nullopt) {
    AgentJob job;
    job.job_id = "j1";
    job.tool = tool;
    job.prompt = prompt;
    if (cwd) job.context = kf_core::assistant::protocol::AgentJobContext{{}, cwd};
    Events events;
    auto result = CliAgentSpawner{}.run(job, [&](AgentStreamEvent e) { events.push_back(std::move(e)); }, flag());
    return RunResult{std::move(result), std::move(events)};
  }

  ScopedEnv claude_{"KELPFORGE_AGENT_CLAUDE_BIN", kf_test::fake_agent_path()};
  ScopedEnv codex_{"KELPFORGE_AGENT_CODEX_BIN", kf_test::fake_agent_path()};
  ScopedEnv gemini_{"KELPFORGE_AGENT_GEMINI_BIN", kf_test::fake_agent_path()};
};

TEST_F(CliSpawner, ClaudeStreamBecomesEvents) {
  auto r = run("claude", "hello");
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
  EXPECT_EQ(r.events, (Events{AgentStreamEvent::content_delta("Hello from the fake tool\nsecond line"),
                              AgentStreamEvent::tool_use("tu1", "Bash", nlohmann::json{{"command", "ls"}}),
                              AgentStreamEvent::tool_result("tu1", "file.txt"), AgentStreamEvent::content_delta("All done.")}));
  EXPECT_EQ(r.result->summary, "All done.");
}

TEST_F(CliSpawner, OutputIsRedactedBeforeItLeaves) {
  auto r = run("claude", "secret");
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(texts(r.events), (std::vector<std::string>{"the key is [REDACTED-AWS-KEY] ok",
                                                       "plain line with [REDACTED-GH-TOKEN] inside"}));
  auto failed = run("gemini", "fail");
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error().code, "TOOL_FAILED");
  EXPECT_EQ(failed.result.error().message,
            "problem 4\nproblem 5\nproblem 6\nproblem 7\nproblem 8\nproblem 9\nproblem 10\n"
            "auth failed for [REDACTED-GH-TOKEN]");
}

TEST_F(CliSpawner, CommandLinesReachTheTool) {
  kf_test::TempDir dir("kf-spawn");
  auto codex = run(" CODEX ", "args", dir.path().string());
  ASSERT_TRUE(codex.result.has_value());
  EXPECT_EQ(texts(codex.events), std::vector<std::string>{"ARGS:exec|--json|--cd|" + dir.path().string() + "|args|"});
  auto gemini = run("gemini", "cwd", dir.path().string());
  EXPECT_EQ(texts(gemini.events), std::vector<std::string>{fs::canonical(dir.path().string()).string()});
  auto unsupported = run("cursor", "args");
  EXPECT_EQ(unsupported.result.error(), (AgentFailure{"UNSUPPORTED_TOOL", "unsupported agent tool 'cursor'"}));
}

TEST_F(CliSpawner, OverrideWithSurroundingSpacesIsUsedAsIs) {
  ScopedEnv padded("KELPFORGE_AGENT_CODEX_BIN", " " + kf_test::fake_agent_path() + " ");
  auto r = run("codex", "args");
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error(),
            (AgentFailure{"TOOL_NOT_FOUND", "local AI CLI ' " + kf_test::fake_agent_path() + " ' is not installed or not on PATH"}));
}

}  // namespace
