// A reader thread's queue weighs each line by the memory the line holds, so that the
// queue's bound is a bound on what the lines of a flood keep.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "assistant/line_cutter.hpp"
#include "assistant/output_reader.hpp"
#include "kf_core/assistant/mapping.hpp"
#include "kf_core/assistant/protocol.hpp"
#include "kf_core/assistant/spawn.hpp"

namespace {

using namespace kf_core::assistant;
using kf_core::util::UniqueFd;

TEST(OutputReader, AQueuedLineWeighsAtLeastWhatItHolds) {
  for (const std::size_t length : {std::size_t{100}, std::size_t{300'000}, std::size_t{1'000'000}}) {
    SCOPED_TRACE(length);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]);
    std::thread writer([fd = UniqueFd(fds[1]), length] {
      const std::string line = std::string(length, 'a') + "\n";
      for (std::size_t at = 0; at < line.size();) {
        const ssize_t n = ::write(fd.get(), line.data() + at, line.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    });
    auto finish = detail::FinishSignal::make();
    ASSERT_TRUE(finish);
    auto [tx, rx] = make_queue<detail::OutputLine>();
    detail::read_output(std::move(read_end), false, std::move(tx), std::move(*finish), 2'000'000);
    writer.join();

    const std::size_t weight = rx.queued_bytes();
    auto received = rx.try_receive();
    ASSERT_EQ(received.status, detail::LineReceiver::Status::Item);
    EXPECT_EQ(received.item->text.size(), length);
    EXPECT_GE(weight, received.item->text.capacity());
  }
}

// The lines a reader delivers from `text` written to its pipe, cut at `keep` bytes.
std::vector<std::string> read_lines(const std::string& text, std::size_t keep) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  UniqueFd read_end(fds[0]);
  std::thread writer([fd = UniqueFd(fds[1]), text] {
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(fd.get(), text.data() + at, text.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  });
  auto finish = detail::FinishSignal::make();
  if (!finish) return {};
  auto [tx, rx] = make_queue<detail::OutputLine>();
  detail::read_output(std::move(read_end), false, std::move(tx), std::move(*finish), keep);
  writer.join();
  std::vector<std::string> out;
  for (auto received = rx.try_receive(); received.status == detail::LineReceiver::Status::Item;
       received = rx.try_receive()) {
    out.push_back(std::move(received.item->text));
  }
  return out;
}

// A secret that the line limit cuts is no longer whole, so no rule can find it: the run of
// text that the cut ends leaves the line with the rest, however much the text before it
// shrinks when its own secrets are replaced.
TEST(OutputReader, TheRunACutEndsIsDropped) {
  const std::string token = "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8";
  struct Case {
    std::string name;
    std::string before;  // what stands before the token
    std::string want;    // the delivered line
  };
  // Secrets that shrink to their markers before the cut one.
  std::string shrinking;
  for (int i = 0; i < 4; ++i) shrinking += "AKIAIOSFODNN7EXAMPL" + std::to_string(i) + " ";
  const Case cases[] = {
      {"plain text", "the token is ", "the token is "},
      {"after secrets that shrink", shrinking, shrinking},
      {"in a JSON string", R"({"type":"assistant","message":{"content":[{"type":"text","text":")",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":")"},
      {"in a DSN", "db postgres://app:", "db "},
      {"after an escape", R"({"text":"a\n)", R"({"text":")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = c.before + token + " more after the cut";
    const std::size_t keep = c.before.size() + 24;  // inside the token, past its prefix
    const auto lines = read_lines(line + "\nnext\n", keep);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.want);
    EXPECT_EQ(lines[1], "next");

    std::uint64_t counter = 0;
    for (const auto& event : mapping::map_cli_line(mapping::AgentKind::Claude, lines[0], counter)) {
      const std::string frame = protocol::agent_event_frame("j", event);
      EXPECT_EQ(frame.find(token.substr(4, 8)), std::string::npos) << frame;
      EXPECT_EQ(frame.find(token.substr(12, 8)), std::string::npos) << frame;
    }
  }
  // A line without a break before the cut is delivered as far as the cut run allows: the
  // run is dropped up to a bound, so a line of one run is not emptied whole.
  const auto lines = read_lines(std::string(100'000, 'a') + "\n", 90'000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(90'000 - 90'000 / 4, 'a'));
  // At the standard output's limit the bound is the whole cut-run allowance.
  EXPECT_EQ(detail::cut_run_bound(spawn::kLineKeepBytes), detail::kCutRunBytes);
}

}  // namespace
