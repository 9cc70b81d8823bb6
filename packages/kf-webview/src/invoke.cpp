/*
 * Carries the outcome of a command back to the page exactly once. A Responder turns the value into
 * JSON text and passes it to its AnswerSlot, which lets the first answer through and turns later
 * ones away. A Responder that goes out of use without an answer sends a rejection, so the caller
 * is not left waiting.
 */
#include "kf_webview/invoke.hpp"

#include <fmt/format.h>

namespace kf_webview {

namespace json = kf_core::util::json;

std::string command_not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }
std::string command_not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}
std::string command_unanswered_text(std::string_view command) {
  return fmt::format("command {} ended without an answer", command);
}
std::string command_failed_text(std::string_view command) {
  return fmt::format("command {} failed with an internal error", command);
}

AnswerSlot::AnswerSlot(ReplyFn reply) : reply_(std::move(reply)) {}

bool AnswerSlot::answer(Answer answer) {
  ReplyFn reply;
  {
    std::scoped_lock lock(mutex_);
    if (answered_) return false;
    answered_ = true;
    // The flag and the callback are taken together under the lock, so of two racing threads one
    // gets the callback. It is called after the lock is released, so it may safely ask answered()
    // again.
    reply = std::move(reply_);
  }
  if (reply) {
    try {
      reply(std::move(answer));
    } catch (...) {
      // A page that went away cannot take the answer; nothing else to do.
    }
  }
  // True means this call claimed the slot, not that the page received anything: an empty or
  // throwing callback also ends here.
  return true;
}

bool AnswerSlot::answered() const {
  std::scoped_lock lock(mutex_);
  return answered_;
}

Responder::Responder(std::string command, ReplyFn reply)
    : command_(std::move(command)), slot_(std::make_shared<AnswerSlot>(std::move(reply))) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The command held so far must be answered before its slot is replaced. The moved-from object
    // is left with a null slot, so its destructor sends nothing.
    answer_if_unanswered();
    command_ = std::move(other.command_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

Responder::~Responder() { answer_if_unanswered(); }

void Responder::answer_if_unanswered() {
  if (slot_ && !slot_->answered()) {
    slot_->answer(Answer{false, json::dump(json::Value(command_unanswered_text(command_)))});
  }
  slot_.reset();
}

void Responder::finish(Answer answer) {
  if (slot_) slot_->answer(std::move(answer));
}

void Responder::resolve(const Json& value) { finish({true, json::dump(value)}); }
void Responder::resolve(const OrderedJson& value) { finish({true, json::dump(value)}); }
void Responder::resolve_null() { finish({true, "null"}); }
void Responder::reject(const Json& value) { finish({false, json::dump(value)}); }
void Responder::reject(const OrderedJson& value) { finish({false, json::dump(value)}); }
// The text becomes a JSON string, so no access arrives at the page as "no access", quotes
// included.
void Responder::reject_text(std::string_view text) { finish({false, json::dump(json::Value(std::string(text)))}); }

bool Responder::answered() const { return slot_ && slot_->answered(); }

}  // namespace kf_webview
