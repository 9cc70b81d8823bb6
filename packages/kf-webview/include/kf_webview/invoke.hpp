#pragma once
// One command call from a page: name, payload, who sent it, and the answer handle that
// answers it exactly once, from any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kf_core/util/json.hpp"
#include "kf_webview/app_handle.hpp"

namespace kf_webview {

using Json = kf_core::util::json::Value;
using OrderedJson = kf_core::util::json::OrderedValue;
using Bytes = std::vector<std::uint8_t>;

// The payload of a call: a JSON value (normally an object of arguments) or a raw byte body.
using Payload = std::variant<Json, Bytes>;

// Where a call came from. Local content is a page of the application's own origin.
struct Origin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string url;         // the sending page's URL (may be empty for local content)
  bool top_frame = true;   // false when a sub-frame sent the message

  static Origin local(std::string page_url = {}, bool top = true) { return {Kind::Local, std::move(page_url), top}; }
  static Origin remote(std::string page_url, bool top = true) { return {Kind::Remote, std::move(page_url), top}; }
  // The application's own commands answer only this: local content in the top frame.
  [[nodiscard]] bool is_local_top_frame() const { return kind == Kind::Local && top_frame; }
};

// One answer: success or error, each a compact JSON text.
struct Answer {
  bool ok = true;
  std::string json;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// Delivers an answer to the page. Called at most once; may be called from any thread
// (the backend carries it to its main loop).
using ReplyFn = std::move_only_function<void(Answer)>;

// Texts of answers the bridge gives on its own.
std::string command_not_found_text(std::string_view command);       // "Command {} not found"
std::string command_not_allowed_text(std::string_view command);     // "Command {} not allowed by ACL"
std::string command_unanswered_text(std::string_view command);      // "command {} ended without an answer"
std::string command_failed_text(std::string_view command);          // "command {} failed with an internal error"

// The shared one-shot slot behind a Responder. The first answer wins; later ones are dropped.
class AnswerSlot {
 public:
  explicit AnswerSlot(ReplyFn reply);
  // Answers when nobody has yet; returns whether this call answered.
  bool answer(Answer answer);
  [[nodiscard]] bool answered() const;

 private:
  mutable std::mutex mutex_;  // guards reply_
  ReplyFn reply_;
  bool answered_ = false;
};

// The answer handle of one call. Move-only. Answering twice is a no-op; a handle destroyed
// without an answer answers the error command_unanswered_text(command).
class Responder {
 public:
  Responder() = default;
  Responder(std::string command, ReplyFn reply);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(const Json& value);
  void resolve(const OrderedJson& value);
  void resolve_null();
  void reject(const Json& value);
  void reject(const OrderedJson& value);
  void reject_text(std::string_view text);  // the text as a JSON string

  [[nodiscard]] bool answered() const;
  [[nodiscard]] bool valid() const { return slot_ != nullptr; }
  const std::string& command() const { return command_; }
  // The slot, for a caller that must answer if a body fails before it does.
  std::shared_ptr<AnswerSlot> slot() const { return slot_; }

 private:
  void finish(Answer answer);
  void answer_if_unanswered();

  std::string command_;
  std::shared_ptr<AnswerSlot> slot_;
};

// What the command gate found for one call (the permission grants that matched). The gate's
// owner derives its own type from it; plug-in commands read it back for their scopes.
struct CallGrants {
  virtual ~CallGrants() = default;
};

// Who sent a call.
struct CallMeta {
  std::string command;
  std::string window_label;
  std::string webview_label;
  Origin origin;
};

// The whole call, as a command handler receives it.
struct Invoke {
  CallMeta meta;
  Payload payload;
  Responder responder;
  AppHandle app;
  std::shared_ptr<const CallGrants> grants;  // set for "plugin:" commands that passed the gate

  const std::string& command() const { return meta.command; }
  const Json* json() const { return std::get_if<Json>(&payload); }
};

}  // namespace kf_webview
