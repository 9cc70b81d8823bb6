// The per-connection state machine on its own: every input, idle and busy.

#include <gtest/gtest.h>

#include "kf_core/assistant/device.hpp"

namespace {

using namespace kf_core::assistant::device;
namespace protocol = kf_core::assistant::protocol;
using nlohmann::json;

std::shared_ptr<const AgentJob> job(std::string id) {
  AgentJob j;
  j.job_id = std::move(id);
  j.prompt = "p";
  return std::make_shared<const AgentJob>(std::move(j));
}

DeviceAction send(std::string frame) { return DeviceAction{DeviceAction::Send{std::move(frame)}}; }
// A job's last frame, which is kept for the next link when this one cannot take it.
DeviceAction send_final(std::string frame) { return DeviceAction{DeviceAction::Send{std::move(frame), true}}; }
DeviceAction keep(std::string frame) { return DeviceAction{DeviceAction::Keep{std::move(frame)}}; }
const DeviceAction kCancel{DeviceAction::CancelJob{}};
const DeviceAction kClose{DeviceAction::Close{}};

DeviceSession busy_with(const std::string& id) {
  DeviceSession s;
  s.current_job_id = id;
  return s;
}

TEST(DeviceSession, IdleJobIsAcceptedAndStarted) {
  DeviceSession session;
  auto j = job("j1");
  auto actions = session.on_input(DeviceInput{DeviceInput::AgentJob{j}});
  ASSERT_EQ(actions.size(), 3u);
  const auto* accepted = actions[0].get<DeviceAction::Send>();
  ASSERT_NE(accepted, nullptr);
  const auto frame = json::parse(accepted->frame);
  EXPECT_EQ(frame.at("type"), "job_accepted");
  EXPECT_EQ(frame.at("jobId"), "j1");
  EXPECT_EQ(actions[1], send(R"({"event":{"kind":"message_start"},"jobId":"j1","type":"agent_event","v":1})"));
  ASSERT_NE(actions[2].get<DeviceAction::StartJob>(), nullptr);
  EXPECT_EQ(actions[2].get<DeviceAction::StartJob>()->job, j);
  EXPECT_EQ(session.current_job_id, "j1");
}

TEST(DeviceSession, BusyRefusesASecondJob) {
  auto session = busy_with("j1");
  EXPECT_EQ(session.on_input(DeviceInput{DeviceInput::AgentJob{job("j2")}}),
            std::vector<DeviceAction>{send_final(
                R"({"code":"BUSY","jobId":"j2","message":"the device is already running a job","type":"agent_error","v":1})")});
  EXPECT_EQ(session.current_job_id, "j1");
  // Even a job with the same id is refused.
  EXPECT_EQ(session.on_input(DeviceInput{DeviceInput::AgentJob{job("j1")}}).size(), 1u);
  EXPECT_EQ(session.current_job_id, "j1");
}

TEST(DeviceSession, CancelOnlyForTheCurrentJob) {
  DeviceSession idle;
  EXPECT_TRUE(idle.on_input(DeviceInput{DeviceInput::AgentCancel{"j1"}}).empty());
  auto session = busy_with("j1");
  EXPECT_TRUE(session.on_input(DeviceInput{DeviceInput::AgentCancel{"j2"}}).empty());
  EXPECT_TRUE(session.on_input(DeviceInput{DeviceInput::AgentCancel{"j1 "}}).empty());
  EXPECT_EQ(session.on_input(DeviceInput{DeviceInput::AgentCancel{"j1"}}), std::vector<DeviceAction>{kCancel});
  EXPECT_EQ(session.current_job_id, "j1");  // current until the worker reports
}

TEST(DeviceSession, WorkerEventsOfTheCurrentJobOnly) {
  auto session = busy_with("j1");
  // The worker builds the frame; the session passes it on for the current job alone.
  const auto event = [](const char* id, const AgentStreamEvent& e) {
    return DeviceInput{DeviceInput::WorkerEvent{id, kf_core::assistant::protocol::agent_event_frame(id, e)}};
  };
  EXPECT_EQ(session.on_input(event("j1", AgentStreamEvent::content_delta("hi"))),
            std::vector<DeviceAction>{
                send(R"({"event":{"delta":"hi","kind":"content_delta"},"jobId":"j1","type":"agent_event","v":1})")});
  EXPECT_TRUE(session.on_input(event("j0", AgentStreamEvent::content_delta("x"))).empty());
  DeviceSession idle;
  EXPECT_TRUE(idle.on_input(event("j1", AgentStreamEvent::message_done())).empty());
}

TEST(DeviceSession, WorkerDoneEndsTheJob) {
  auto failed = busy_with("j1");
  EXPECT_EQ(failed.on_input(DeviceInput{DeviceInput::WorkerDone{"j1", std::unexpected(AgentFailure{"CANCELLED", "the job was cancelled"})}}),
            std::vector<DeviceAction>{send_final(
                R"({"code":"CANCELLED","jobId":"j1","message":"the job was cancelled","type":"agent_error","v":1})")});
  EXPECT_FALSE(failed.busy());

  auto done = busy_with("j1");
  EXPECT_EQ(done.on_input(DeviceInput{DeviceInput::WorkerDone{"j1", RunOutcome{}}}),
            (std::vector<DeviceAction>{send(R"({"event":{"kind":"message_done"},"jobId":"j1","type":"agent_event","v":1})"),
                                       send_final(R"({"jobId":"j1","type":"agent_done","v":1})")}));
  EXPECT_FALSE(done.busy());

  auto with_summary = busy_with("j1");
  EXPECT_EQ(with_summary.on_input(DeviceInput{DeviceInput::WorkerDone{"j1", RunOutcome{10, 20, "ok"}}})[1],
            send_final(R"({"jobId":"j1","summary":"ok","type":"agent_done","usage":{"inputTokens":10,"outputTokens":20},"v":1})"));

  // A result for another job, or while idle, is discarded.
  auto other = busy_with("j1");
  EXPECT_TRUE(other.on_input(DeviceInput{DeviceInput::WorkerDone{"j0", RunOutcome{}}}).empty());
  EXPECT_TRUE(other.busy());
  DeviceSession idle;
  EXPECT_TRUE(idle.on_input(DeviceInput{DeviceInput::WorkerDone{"j1", RunOutcome{}}}).empty());
}

TEST(DeviceSession, DisconnectAndSubscribed) {
  DeviceSession idle;
  EXPECT_TRUE(idle.on_input(DeviceInput{DeviceInput::Subscribed{}}).empty());
  EXPECT_EQ(idle.on_input(DeviceInput{DeviceInput::Disconnected{}}), std::vector<DeviceAction>{kClose});
  // A job whose link is lost is cancelled, and its ending waits for the next link.
  auto busy = busy_with("j1");
  EXPECT_EQ(busy.on_input(DeviceInput{DeviceInput::Disconnected{}}),
            (std::vector<DeviceAction>{kCancel,
                                       keep(R"({"code":"CANCELLED","jobId":"j1","message":"the job was cancelled: the relay link was lost","type":"agent_error","v":1})"),
                                       kClose}));
  EXPECT_FALSE(busy.busy());
}

// The relay ends the connection itself (stopped, or replaced for a new token): the running
// job is cancelled and gets its final frame, saying why, over the link that still works.
TEST(DeviceSession, AnEndedConnectionEndsItsJobWithAReason) {
  DeviceSession idle;
  EXPECT_EQ(idle.on_input(DeviceInput{DeviceInput::Ended{"the relay was stopped"}}), std::vector<DeviceAction>{kClose});
  auto busy = busy_with("j1");
  EXPECT_EQ(busy.on_input(DeviceInput{DeviceInput::Ended{"the relay restarted with a new access token"}}),
            (std::vector<DeviceAction>{kCancel,
                                       send_final(R"({"code":"CANCELLED","jobId":"j1","message":"the job was cancelled: the relay restarted with a new access token","type":"agent_error","v":1})"),
                                       kClose}));
  EXPECT_FALSE(busy.busy());
}

}  // namespace
