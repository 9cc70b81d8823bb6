/*
 * Checks the path of a log event from the logging call to the one sink shared by the process.
 * Tests install a lambda with set_sink, log, and look at what the lambda recorded.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kf_core/log.hpp"

namespace {

namespace log = kf_core::log;

// Removes the sink when a test ends, also when an ASSERT returns early. Otherwise a later event
// would call a lambda that refers to dead locals.
struct SinkGuard {
  ~SinkGuard() { log::set_sink(nullptr); }
};

TEST(Log, WithoutSinkEventsGoNowhere) {
  log::set_sink(nullptr);
  EXPECT_FALSE(log::has_sink());
  log::warn("kf_core::test", "nothing listens");  // must simply return
}

TEST(Log, SinkReceivesLevelTargetNameAndFields) {
  SinkGuard guard;
  std::vector<log::Event> seen;
  std::vector<std::vector<log::Field>> fields;
  log::set_sink([&](const log::Event& e) { seen.push_back(e); });
  EXPECT_TRUE(log::has_sink());

  // The warn call must stay on the very next line, since the event name and location are compared
  // with this number.
  const int line = __LINE__ + 1;
  log::warn("kelpforge_app_lib::agent_relay", "agent-relay handler exited", {{"error", "closed"}});
  log::info("kf_core::test", "hello");

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].level, log::Level::Warn);
  EXPECT_EQ(seen[0].target, "kelpforge_app_lib::agent_relay");
  EXPECT_EQ(seen[0].name, "event packages/kf-core/tests/log_test.cpp:" + std::to_string(line));
  EXPECT_EQ(seen[0].location.line(), static_cast<unsigned>(line));
  // The message travels as the first field, so one explicit field makes two.
  ASSERT_EQ(seen[0].fields.size(), 2u);
  EXPECT_EQ(seen[0].fields[0].name, "message");
  EXPECT_EQ(seen[0].fields[0].value, "agent-relay handler exited");
  EXPECT_EQ(seen[0].fields[1].name, "error");
  EXPECT_EQ(seen[0].fields[1].value, "closed");
  EXPECT_EQ(seen[1].level, log::Level::Info);
}

TEST(Log, SetSinkReturnsThePreviousOne) {
  SinkGuard guard;
  int first = 0;
  int second = 0;
  log::set_sink([&](const log::Event&) { ++first; });
  auto previous = log::set_sink([&](const log::Event&) { ++second; });
  log::error("t", "x");
  ASSERT_TRUE(previous);
  // The event above reached the second sink alone; calling the returned sink by hand brings the
  // first counter to 1.
  previous(log::Event{log::Level::Error, "t", "n", std::source_location::current(), {}});
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST(Log, ThrowingSinkDoesNotReachTheCaller) {
  SinkGuard guard;
  log::set_sink([](const log::Event&) { throw std::runtime_error("sink broke"); });
  EXPECT_NO_THROW(log::error("t", "x"));
}

TEST(Log, SinkMayLogFromInsideItself) {
  SinkGuard guard;
  int depth = 0;
  int calls = 0;
  log::set_sink([&](const log::Event&) {
    ++calls;
    // The outer event finds depth 0 and logs again; the nested one finds 1 and stops, which makes
    // two calls. A plain mutex held while the sink runs would hang here.
    if (depth++ == 0) log::info("t", "nested");
  });
  log::info("t", "outer");
  EXPECT_EQ(calls, 2);
}

}  // namespace
