// The corpus of tool transcripts, each job mapped as a run maps it (one stream state for
// its standard output, the standard-error tail redacted into the failure message): after
// every decoding a person or program could apply, no frame holds 8 characters of any
// planted secret.

#include <gtest/gtest.h>

#include "assistant/emitted_text.hpp"
#include "assistant/leak_views.hpp"
#include "assistant/mapping_events.hpp"
#include "assistant/redaction_corpus.hpp"
#include "kf_core/assistant/spawn.hpp"

namespace {

namespace mapping = kf_core::assistant::mapping;
namespace protocol = kf_core::assistant::protocol;
namespace spawn = kf_core::assistant::spawn;
using kf_core::assistant::testing::Corpus;
using kf_core::assistant::testing::CorpusJob;
using kf_core::assistant::testing::leaked_piece;
using kf_core::assistant::testing::read_corpus;

const Corpus& corpus() {
  static const Corpus read = read_corpus(std::string(KF_TEST_DATA_DIR) + "/redaction_corpus.txt");
  return read;
}

mapping::AgentKind kind_of(const std::string& tool) { return *mapping::agent_kind_for_tool(tool); }

// The frames a run of the job sends, from its events to its end.
std::vector<std::string> job_frames(const CorpusJob& job) {
  mapping::StreamState out_stream;
  mapping::StreamState err_stream;
  std::uint64_t counter = 0;
  std::vector<std::string> tail;
  std::vector<std::string> frames;
  for (const auto& line : job.lines) {
    if (line.is_stderr) {
      spawn::push_tail(tail, mapping::mask_private_keys(line.text, err_stream));
      continue;
    }
    for (const auto& e : mapping::map_cli_line(kind_of(job.tool), line.text, counter, out_stream)) {
      frames.push_back(protocol::agent_event_frame(job.name, e));
    }
  }
  for (const auto& e : mapping::flush_held(out_stream)) frames.push_back(protocol::agent_event_frame(job.name, e));
  if (job.exit_code != 0) {
    std::string message;
    for (const auto& line : tail) {
      if (!message.empty()) message += '\n';
      message += kf_core::assistant::detail::scanned_text(line);
    }
    frames.push_back(protocol::agent_error_frame(job.name, "TOOL_FAILED", message));
  }
  return frames;
}

TEST(RedactionCorpus, IsRead) {
  ASSERT_TRUE(corpus().read);
  EXPECT_GE(corpus().jobs.size(), 10u);
  for (const auto& job : corpus().jobs) EXPECT_TRUE(mapping::agent_kind_for_tool(job.tool)) << job.name;
}

class RedactionCorpusJob : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RedactionCorpusJob, NoPieceOfASecretInAnyFrame) {
  ASSERT_TRUE(corpus().read);
  const CorpusJob& job = corpus().jobs.at(GetParam());
  const auto frames = job_frames(job);
  EXPECT_FALSE(frames.empty());
  std::string leaks;
  for (const auto& frame : frames) {
    if (const auto piece = leaked_piece(frame, corpus().secrets)) leaks += "\n  " + *piece + " in " + frame;
  }
  EXPECT_TRUE(leaks.empty()) << job.name << leaks;
}

INSTANTIATE_TEST_SUITE_P(Jobs, RedactionCorpusJob, ::testing::Range<std::size_t>(0, corpus().jobs.size()),
                         [](const auto& info) {
                           return info.param < corpus().jobs.size() ? corpus().jobs[info.param].name
                                                                    : "job_" + std::to_string(info.param);
                         });

}  // namespace
