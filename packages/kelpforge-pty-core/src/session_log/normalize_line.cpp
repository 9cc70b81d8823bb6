/*
 * Turns one line of a session log into an event. The line end is taken off and a blank line gives
 * no event; the rest is redacted, cut to the size limit and tagged with the names of the rules
 * that hit. The line's JSON metadata fills the other fields, with defaults where it has none.
 */
#include "kelpforge_pty_core/session_log/normalize_line.hpp"

#include "kelpforge_pty_core/redact/redact.hpp"
#include "kelpforge_pty_core/session_log/line_metadata.hpp"
#include "kf_core/util/unicode.hpp"

namespace kelpforge_pty_core::session_log {
namespace {

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The largest length <= max that does not split a UTF-8 character of `text`.
std::size_t boundary_at_or_before(std::string_view text, std::size_t max) {
  // Reads text[max], so the text must be longer than `max`, as the caller's size check ensures. If
  // a three-byte character begins at max - 1, text[max] is a continuation byte and n steps back to
  // max - 1.
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

std::optional<SessionLogEvent> normalize_line(std::uint8_t agent, std::string_view line,
                                              std::string_view default_session_id, std::uint64_t seq) {
  try {
    const std::string_view body = without_line_end(line);
    if (kf_core::util::is_blank(body)) return std::nullopt;

    SessionLogEvent ev;
    redact::Redacted redacted = redact::redact_line(body);
    ev.text = std::move(redacted.text);
    ev.tags.reserve(redacted.hits.size() + 1);
    for (std::string_view hit : redacted.hits) ev.tags.emplace_back(hit);
    // The cut comes after redaction, so that a secret lying across the limit is matched whole. The
    // length kept is that of the redacted text.
    if (ev.text.size() > kMaxTextBytes) {
      ev.untruncated_len = ev.text.size();
      ev.text.resize(boundary_at_or_before(ev.text, kMaxTextBytes));
      ev.tags.emplace_back("TRUNCATED");
    }

    if (std::optional<LineMetadata> meta = read_line_metadata(body)) {
      ev.session_id = meta->session_id ? std::move(*meta->session_id) : std::string(default_session_id);
      ev.event_id = std::move(meta->event_id);
      ev.timestamp = std::move(meta->timestamp);
      ev.role = std::move(meta->role);
      // "event" marks a JSON object without a type, "text" a line that is no JSON object.
      ev.event_type = meta->event_type ? std::move(*meta->event_type) : std::string("event");
    } else {
      ev.session_id = std::string(default_session_id);
      ev.event_type = "text";
    }
    ev.agent = agent;
    ev.seq = seq;
    return ev;
  } catch (...) {
    // Only memory exhaustion gets here; the line cannot be handled, and nothing of it leaves.
    return std::nullopt;
  }
}

}  // namespace kelpforge_pty_core::session_log
