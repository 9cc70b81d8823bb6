// The per-connection state machine: one job at a time, events of the current job
// forwarded, everything else about other jobs discarded.

#include "kf_core/assistant/device.hpp"

namespace kf_core::assistant::device {

namespace {

using Actions = std::vector<DeviceAction>;

// For frames that leave the job's exchange open; send_final sets the second member of Send to true
// for the frame that closes it, be that a refusal, an error or agent_done.
DeviceAction send(std::string frame) { return DeviceAction{DeviceAction::Send{std::move(frame)}}; }
DeviceAction send_final(std::string frame) { return DeviceAction{DeviceAction::Send{std::move(frame), true}}; }

}  // namespace

std::string ended_message(std::string_view reason) { return "the job was cancelled: " + std::string(reason); }

WorkerItem WorkerItem::event(std::string job_id, std::string frame) {
  return WorkerItem{std::move(job_id), WorkerMsg{WorkerMsg::Event{std::move(frame)}}};
}

WorkerItem WorkerItem::done(std::string job_id, JobResult result) {
  return WorkerItem{std::move(job_id), WorkerMsg{WorkerMsg::Done{std::move(result)}}};
}

// Carries out nothing itself: the actions are returned in the order they are to happen. The state
// it changes is current_job_id, set when a job is accepted and reset by WorkerDone, Disconnected
// and Ended.
std::vector<DeviceAction> DeviceSession::on_input(DeviceInput input) {
  const auto is_current = [this](const std::string& id) { return current_job_id && *current_job_id == id; };

  return std::visit(
      [&](auto&& in) -> Actions {
        using In = std::decay_t<decltype(in)>;
        if constexpr (std::is_same_v<In, DeviceInput::Subscribed>) {
          return {};
        } else if constexpr (std::is_same_v<In, DeviceInput::AgentJob>) {
          const std::string& job_id = in.job->job_id;
          // The refusal goes out under the new job's own id, and current_job_id stays as it is, so
          // the running job is not disturbed.
          if (busy()) return {send_final(protocol::agent_error_frame(job_id, kBusyCode, kBusyMessage))};
          current_job_id = job_id;
          Actions out;
          out.push_back(send(protocol::job_accepted_frame(job_id)));
          out.push_back(send(protocol::agent_event_frame(job_id, AgentStreamEvent::message_start())));
          // job_id refers into the job, so the id is copied and both frames are built before the
          // job is moved away.
          out.push_back(DeviceAction{DeviceAction::StartJob{std::move(in.job)}});
          return out;
        } else if constexpr (std::is_same_v<In, DeviceInput::AgentCancel>) {
          // The job stays current after a cancel: its events are still forwarded, and another job
          // is still refused, until its WorkerDone arrives.
          if (is_current(in.job_id)) return {DeviceAction{DeviceAction::CancelJob{}}};
          return {};
        } else if constexpr (std::is_same_v<In, DeviceInput::WorkerEvent>) {
          // A job given up on Disconnected or Ended may still have events on the way; its id no
          // longer matches, so they are dropped.
          if (!is_current(in.job_id)) return {};
          Actions out;  // not a braced list: that would copy the frame
          out.push_back(send(std::move(in.frame)));
          return out;
        } else if constexpr (std::is_same_v<In, DeviceInput::WorkerDone>) {
          if (!is_current(in.job_id)) return {};
          // Reset before the result is looked at, so that failure and success alike free the
          // session for the next job.
          current_job_id.reset();
          if (!in.result) {
            return {send_final(protocol::agent_error_frame(in.job_id, in.result.error().code, in.result.error().message))};
          }
          const RunOutcome& outcome = *in.result;
          Actions out;
          // Pairs with the message_start sent on acceptance and goes ahead of agent_done; a failed
          // job gets the error frame alone.
          out.push_back(send(protocol::agent_event_frame(in.job_id, AgentStreamEvent::message_done())));
          out.push_back(send_final(
              protocol::agent_done_frame(in.job_id, outcome.summary, outcome.input_tokens, outcome.output_tokens)));
          return out;
        } else if constexpr (std::is_same_v<In, DeviceInput::Disconnected>) {
          // Nothing more goes over this link: the job's ending waits for the next one.
          if (!busy()) return {DeviceAction{DeviceAction::Close{}}};
          // Built before the reset, because it reads the id that the reset clears.
          std::string ending =
              protocol::agent_error_frame(*current_job_id, kEndedCode, ended_message(kLinkLostReason));
          current_job_id.reset();
          Actions out;
          out.push_back(DeviceAction{DeviceAction::CancelJob{}});
          out.push_back(DeviceAction{DeviceAction::Keep{std::move(ending)}});
          out.push_back(DeviceAction{DeviceAction::Close{}});
          return out;
        } else {
          // A new kind of input that has no branch of its own stops the build here instead of
          // being handled as Ended.
          static_assert(std::is_same_v<In, DeviceInput::Ended>);
          // The link still takes frames: the job's ending goes over it, and the tool is
          // stopped first.
          if (!busy()) return {DeviceAction{DeviceAction::Close{}}};
          std::string ending = protocol::agent_error_frame(*current_job_id, kEndedCode, ended_message(in.reason));
          current_job_id.reset();
          Actions out;
          out.push_back(DeviceAction{DeviceAction::CancelJob{}});
          out.push_back(send_final(std::move(ending)));
          out.push_back(DeviceAction{DeviceAction::Close{}});
          return out;
        }
      },
      input.value);
}

}  // namespace kf_core::assistant::device
