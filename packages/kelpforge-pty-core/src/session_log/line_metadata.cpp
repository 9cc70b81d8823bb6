#include "session_log/line_metadata.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "kf_core/util/json_number.hpp"
#include "kf_core/util/json_string.hpp"
#include "kf_core/util/unicode.hpp"

namespace kelpforge_pty_core::session_log {
namespace {

// Top-level keys the metadata looks at, grouped by field in order of preference.
enum Slot : std::size_t {
  kSessionId, kSessionIdSnake, kConversationIdSnake, kConversationId, kSid,
  kTimestamp, kTs, kTime, kCreatedAtSnake, kCreatedAt,
  kUuid, kMessageId, kMessageIdSnake, kId, kEventIdSnake, kEventId,
  kType, kRecordTypeSnake, kRecordType, kKind, kEvent, kEventTypeSnake,
  kRole, kMessage, kSlotCount, kNoSlot = kSlotCount
};

constexpr std::array<std::string_view, kSlotCount> kSlotKeys = {
    "sessionId", "session_id", "conversation_id", "conversationId", "sid",
    "timestamp", "ts", "time", "created_at", "createdAt",
    "uuid", "messageId", "message_id", "id", "event_id", "eventId",
    "type", "record_type", "recordType", "kind", "event", "event_type",
    "role", "message"};

std::size_t slot_of(std::string_view key) {
  for (std::size_t i = 0; i < kSlotCount; ++i)
    if (kSlotKeys[i] == key) return i;
  return kNoSlot;
}

// The last value seen for a key: a string, or something else.
struct Seen {
  bool present = false;
  bool is_string = false;
  std::string text;

  void set_other() {
    present = true;
    is_string = false;
    text.clear();
  }
  bool non_empty_string() const { return present && is_string && !text.empty(); }
};

// A strict JSON reader (RFC 8259, whole text, no byte-order mark, nesting capped) that
// keeps only what the metadata needs: the top-level members named in kSlotKeys, and the
// "role" member of a top-level "message" object. Works on text already known to be
// well-formed UTF-8.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text.data()), end_(text.data() + text.size()) {}

  bool read() {
    skip_space();
    if (!value()) return false;
    skip_space();
    return s_ == end_;
  }

  bool top_is_object() const { return top_is_object_; }
  const Seen& seen(Slot s) const { return seen_[s]; }
  bool message_is_object() const { return seen_[kMessage].present && message_is_object_; }
  const Seen& role_in_message() const { return role_in_message_; }

 private:
  enum class Want { Value, Key };
  // Where a value lands: a top-level slot, the role of the message object, or nowhere.
  enum class Target { None, Slot, MessageRole };

  void skip_space() {
    while (s_ < end_ && (*s_ == ' ' || *s_ == '\t' || *s_ == '\n' || *s_ == '\r')) ++s_;
  }

  // The whole value grammar, iteratively: `stack_` holds the open containers.
  bool value() {
    Want want = Want::Value;
    for (;;) {
      if (want == Want::Key) {
        skip_space();
        if (s_ == end_ || *s_ != '"') return false;
        ++s_;
        if (!key()) return false;
        skip_space();
        if (s_ == end_ || *s_ != ':') return false;
        ++s_;
      }
      skip_space();
      if (s_ == end_) return false;
      const Target target = current_target();
      const char c = *s_;
      if (c == '{' || c == '[') {
        ++s_;
        if (!open(c == '{', target)) return false;
        skip_space();
        if (s_ < end_ && *s_ == (c == '{' ? '}' : ']')) {
          ++s_;
          close();
        } else {
          want = c == '{' ? Want::Key : Want::Value;
          continue;
        }
      } else if (c == '"') {
        ++s_;
        if (!string_value(target)) return false;
      } else {
        if (!scalar()) return false;
        mark_other(target);
      }
      // After a value: close containers or move on to the next member or element.
      for (;;) {
        if (depth_ == 0) return true;
        skip_space();
        if (s_ == end_) return false;
        const bool in_object = stack_[depth_ - 1];
        if (*s_ == ',') {
          ++s_;
          want = in_object ? Want::Key : Want::Value;
          break;
        }
        if (*s_ != (in_object ? '}' : ']')) return false;
        ++s_;
        close();
      }
    }
  }

  Target current_target() const {
    if (depth_ == 1 && stack_[0] && slot_ != kNoSlot) return Target::Slot;
    if (depth_ == 2 && in_message_ && role_key_) return Target::MessageRole;
    return Target::None;
  }

  void mark_other(Target target) {
    if (target == Target::Slot) {
      seen_[slot_].set_other();
      if (slot_ == kMessage) message_is_object_ = false;
    } else if (target == Target::MessageRole) {
      role_in_message_.set_other();
    }
  }

  bool open(bool object, Target target) {
    if (depth_ == 0) top_is_object_ = object;
    mark_other(target);
    if (target == Target::Slot && slot_ == kMessage) {
      message_is_object_ = object;
      in_message_ = object;
      role_in_message_ = Seen{};
    }
    if (depth_ == kMaxJsonDepth) return false;
    stack_[depth_++] = object;
    return true;
  }

  void close() {
    --depth_;
    if (depth_ == 1) in_message_ = false;
  }

  bool key() {
    if (depth_ == 1 || (depth_ == 2 && in_message_)) {
      buffer_.clear();
      if (!string_body(&buffer_)) return false;
      if (depth_ == 1) slot_ = slot_of(buffer_);
      else role_key_ = buffer_ == "role";
      return true;
    }
    return string_body(nullptr);
  }

  bool string_value(Target target) {
    if (target == Target::None) return string_body(nullptr);
    Seen& dest = target == Target::Slot ? seen_[slot_] : role_in_message_;
    dest.text.clear();
    if (!string_body(&dest.text)) return false;
    dest.present = true;
    dest.is_string = true;
    if (target == Target::Slot && slot_ == kMessage) message_is_object_ = false;
    return true;
  }

  // The rest of a string after its opening quote; decoded into `out` when given.
  bool string_body(std::string* out) {
    const char* open = s_ - 1;
    const auto token =
        kf_core::util::json::read_string_token(std::string_view(open, static_cast<std::size_t>(end_ - open)), 0, out);
    if (token.end == std::string_view::npos || !token.well_formed) return false;
    s_ = open + token.end;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - s_) < word.size() || std::memcmp(s_, word.data(), word.size()) != 0)
      return false;
    s_ += word.size();
    return true;
  }

  bool scalar() {
    switch (*s_) {
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  // A number as nlohmann's parser reads it.
  bool number() {
    const std::size_t length =
        kf_core::util::json::number_token_length(std::string_view(s_, static_cast<std::size_t>(end_ - s_)));
    s_ += length;
    return length != 0;
  }

  const char* s_;
  const char* end_;
  std::array<bool, kMaxJsonDepth> stack_{};  // true for an object
  std::size_t depth_ = 0;
  std::size_t slot_ = kNoSlot;
  bool top_is_object_ = false;
  bool in_message_ = false;
  bool role_key_ = false;
  bool message_is_object_ = false;
  std::array<Seen, kSlotCount> seen_{};
  Seen role_in_message_;
  std::string buffer_;
};

std::optional<std::string> first_non_empty(const Reader& r, std::initializer_list<Slot> slots) {
  for (Slot s : slots)
    if (r.seen(s).non_empty_string()) return r.seen(s).text;
  return std::nullopt;
}

}  // namespace

std::optional<LineMetadata> read_line_metadata(std::string_view line) {
  if (!kf_core::util::is_valid_utf8(line)) return std::nullopt;
  Reader reader(line);
  if (!reader.read() || !reader.top_is_object()) return std::nullopt;

  LineMetadata m;
  m.session_id = first_non_empty(reader, {kSessionId, kSessionIdSnake, kConversationIdSnake, kConversationId, kSid});
  m.timestamp = first_non_empty(reader, {kTimestamp, kTs, kTime, kCreatedAtSnake, kCreatedAt});
  m.event_id = first_non_empty(reader, {kUuid, kMessageId, kMessageIdSnake, kId, kEventIdSnake, kEventId});
  m.event_type = first_non_empty(reader, {kType, kRecordTypeSnake, kRecordType, kKind, kEvent, kEventTypeSnake});
  if (reader.message_is_object() && reader.role_in_message().present && reader.role_in_message().is_string)
    m.role = reader.role_in_message().text;
  else
    m.role = first_non_empty(reader, {kRole});
  return m;
}

}  // namespace kelpforge_pty_core::session_log
