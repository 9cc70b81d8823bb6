#include "redact/hidden_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "kelpforge_pty_core/redact/redact_pans.hpp"
#include "kelpforge_pty_core/redact/redact_ssns.hpp"
#include "kelpforge_pty_core/redact/rules.hpp"
#include "redact/literal_scan.hpp"
#include "redact/rule_rows.hpp"
#include "kf_core/util/utf8.hpp"
#include "text/terminal_escapes.hpp"
#include "text/utf8.hpp"

namespace kelpforge_pty_core::redact::hidden_text {
namespace {

// Placeholders are the private-use characters of the last plane, U+100000 + the index
// modulo kPlaceholderCount: four bytes, the first 0xF4, which no other character of a
// veiled text has. A character of that plane in the text itself stands for itself, so its
// own lead byte is no exception. The placeholders left after a redaction pass keep their
// order, so the index of each is the first at or after the one before it that has its
// residue.
constexpr char32_t kPlaceholderBase = 0x100000;
constexpr std::size_t kPlaceholderCount = 0xFFFE;
constexpr char kPlaceholderLead = '\xF4';
constexpr std::size_t kPlaceholderBytes = 4;

void append_placeholder(std::string& out, std::size_t index) {
  const auto cp = static_cast<std::uint32_t>(kPlaceholderBase + index % kPlaceholderCount);
  out.push_back(kPlaceholderLead);
  out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

bool is_ascii_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether a text ending in this byte may end in a word character: an ASCII one, or any
// character of another script (letters, marks and digits of every script are word
// characters).
bool may_end_word(char c) { return is_ascii_word(c) || static_cast<unsigned char>(c) >= 0x80; }

// The characters of the rules' tokens: what may be the rest of a replaced secret.
bool is_token_char(char c) {
  return is_ascii_word(c) || c == '-' || c == '.' || c == '+' || c == '/' || c == '=';
}

// How the rules' tokens begin (the prefixes of the rule rows): a word glued to one of these
// through hidden characters is kept apart from it in the joined look (as is one glued to
// anything a rule redacts).
consteval std::size_t prefix_count() {
  std::size_t n = 0;
  for (const RuleRow& row : rule_rows::kRows) n += row.prefixes.size();
  return n;
}
consteval std::array<std::string_view, prefix_count()> secret_starts() {
  std::array<std::string_view, prefix_count()> out{};
  std::size_t n = 0;
  for (const RuleRow& row : rule_rows::kRows) {
    for (const std::string_view prefix : row.prefixes) out[n++] = prefix;
  }
  return out;
}
constexpr std::array<std::string_view, prefix_count()> kSecretStarts = secret_starts();

// Whether a secret may begin with this byte: a visible text that begins otherwise is not
// worth reading ahead.
bool may_start_secret(char c) { return c > ' ' && c < 0x7F; }

// Whether a vendor prefix begins with this byte.
bool may_start_prefix(char c) {
  for (std::string_view start : kSecretStarts) {
    if (start.front() == c) return true;
  }
  return false;
}

// Whether the visible text ahead begins with something that would be redacted on its own:
// a match of a rule there, or an SSN or a card number. Only then is it parted from the
// word before it; what merely continues a token stays glued to it.
bool starts_redacted_text(std::string_view ahead) {
  const literal_scan::Candidates candidates = literal_scan::find_candidates(ahead);
  const std::vector<Rule>& rules = rule_table();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (!candidates.rules[i]) continue;
    const auto found = rules[i].regex.match_at(ahead, 0);
    if (found && *found) return true;
  }
  const auto begins_with_marker = [](const auto& replaced, std::string_view marker) {
    return replaced && *replaced && std::string_view(**replaced).starts_with(marker);
  };
  return (candidates.ssn && begins_with_marker(redact_ssns::redact_ssns(ahead), "[REDACTED-SSN]")) ||
         (candidates.pan && begins_with_marker(redact_pans::redact_pans(ahead), "[REDACTED-PAN]"));
}

bool starts_secret(std::string_view rest) {
  for (std::string_view start : kSecretStarts) {
    if (rest.starts_with(start)) return true;
  }
  return false;
}

// Reads the hidden characters of a text: escape sequences (found once, in order), format
// characters and combining marks.
class HiddenReader {
 public:
  HiddenReader(std::string_view valid, std::span<const text::EscapeSequence> sequences)
      : text_(valid), sequences_(sequences) {}

  // The end of the hidden character or sequence at `pos`, or `pos` when there is none.
  std::size_t hidden_end(std::size_t pos) {
    while (next_ < sequences_.size() && sequences_[next_].begin < pos) ++next_;
    if (next_ < sequences_.size() && sequences_[next_].begin == pos) return sequences_[next_].end;
    const auto c = static_cast<unsigned char>(text_[pos]);
    if (c < 0x80) return pos;
    const auto d = kf_core::util::decode_utf8_at(text_, pos);
    if (d.well_formed && text::is_mark_or_format_character(d.cp)) return pos + d.length;
    return pos;
  }

  // Up to `n` visible characters from `pos` on, read through what is hidden, without
  // moving the reader.
  std::string visible_ahead(std::size_t pos, std::size_t n) const { return visible_from(pos, n, next_); }
  // The whole visible text.
  std::string visible_text() const { return visible_from(0, text_.size(), 0); }

 private:
  std::string visible_from(std::size_t pos, std::size_t n, std::size_t seq) const {
    std::string out;
    while (pos < text_.size() && out.size() < n) {
      while (seq < sequences_.size() && sequences_[seq].begin < pos) ++seq;
      if (seq < sequences_.size() && sequences_[seq].begin == pos) {
        pos = sequences_[seq].end;
        continue;
      }
      const auto c = static_cast<unsigned char>(text_[pos]);
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos;
        continue;
      }
      const auto d = kf_core::util::decode_utf8_at(text_, pos);
      if (!(d.well_formed && text::is_mark_or_format_character(d.cp)))
        out.append(text_.substr(pos, d.length));
      pos += d.length;
    }
    return out;
  }

 public:
  // The first position at or after `pos` where something hidden stands, or the text's size.
  std::size_t find_hidden(std::size_t pos) {
    while (pos < text_.size()) {
      // Without escape sequences only characters outside ASCII can be hidden.
      if (sequences_.empty()) {
        pos = kf_core::util::skip_ascii(text_, pos);
        if (pos >= text_.size()) break;
      }
      const auto c = static_cast<unsigned char>(text_[pos]);
      if (c < 0x80 && c != 0x1B) {
        ++pos;
        continue;
      }
      if (hidden_end(pos) != pos) return pos;
      pos += c < 0x80 ? 1 : kf_core::util::decode_utf8_at(text_, pos).length;
    }
    return text_.size();
  }

 private:
  std::string_view text_;
  std::span<const text::EscapeSequence> sequences_;
  std::size_t next_ = 0;

 public:
  // Keeps the text of the string sequence at `pos`, if one stands there and has a text.
  void keep_payload(std::size_t pos) {
    if (next_ < sequences_.size() && sequences_[next_].begin == pos &&
        sequences_[next_].payload_end > sequences_[next_].payload_begin) {
      const text::EscapeSequence& seq = sequences_[next_];
      payloads.push_back(text_.substr(seq.payload_begin, seq.payload_end - seq.payload_begin));
    }
  }
  std::vector<std::string_view> payloads;
};

// Whether a secret begins at a place of the visible text, so that the word before it is
// kept apart from it: a vendor prefix there, or anything a rule redacts on its own. The
// second takes a window of text and a few anchored searches, so it is tried only when the
// line's visible text holds anything a rule could match at all (read once, when first
// needed), and at most kMaxReadsAhead times a line; past that a word stays glued.
class SecretAhead {
 public:
  explicit SecretAhead(std::string_view valid) : valid_(valid) {}

  bool at(const HiddenReader& reader, std::size_t pos) {
    if (may_start_prefix(valid_[pos]) && starts_secret(reader.visible_ahead(pos, kPrefixBytes))) return true;
    if (reads_left_ == 0) return false;
    if (!read_whole_) {
      const literal_scan::Candidates all = literal_scan::find_candidates(reader.visible_text());
      worth_reading_ = all.rules.any() || all.ssn || all.pan;
      read_whole_ = true;
    }
    if (!worth_reading_) return false;
    --reads_left_;
    return starts_redacted_text(reader.visible_ahead(pos, kAheadBytes));
  }

 private:
  static constexpr std::size_t kPrefixBytes = 11;   // the longest vendor prefix
  static constexpr std::size_t kAheadBytes = 256;   // room for a URL with its password
  static constexpr std::size_t kMaxReadsAhead = 1024;
  std::string_view valid_;
  bool read_whole_ = false;  // the whole visible text was looked at once
  bool worth_reading_ = false;
  std::size_t reads_left_ = kMaxReadsAhead;
};

}  // namespace

std::vector<text::EscapeSequence> escape_sequences(std::string_view valid) {
  if (!text::may_hold_escape_sequences(valid)) return {};
  return text::find_escape_sequences(valid);
}

std::optional<Veiled> veil_escape_sequences(std::string_view valid, std::span<const text::EscapeSequence> found,
                                            bool with_pieces) {
  if (found.empty()) return std::nullopt;

  Veiled out;
  out.text.reserve(valid.size());
  if (with_pieces) out.pieces.reserve(4 * found.size() + 1);
  std::size_t copied = 0, placeholders = 0;
  auto stand_in = [&](std::size_t begin, std::size_t end) {
    if (with_pieces && begin > copied) out.pieces.push_back(origins::copy(copied, begin));
    out.text.append(valid.substr(copied, begin - copied));
    append_placeholder(out.text, placeholders++);
    if (with_pieces) out.pieces.push_back(origins::Piece{origins::Piece::Kind::Hidden, kPlaceholderBytes, begin, end, 0});
    copied = end;
  };
  // Up to `end`, with each character of the placeholders' plane standing for itself. Only
  // the stretch up to `end` is searched, so the text is read once however many sequences
  // it holds.
  auto copy_up_to = [&](std::size_t end) {
    const auto lead_before_end = [&] {
      const std::size_t at = valid.substr(0, end).find(kPlaceholderLead, copied);
      return at == std::string_view::npos ? end : at;
    };
    for (std::size_t at = lead_before_end(); at < end; at = lead_before_end()) stand_in(at, at + kPlaceholderBytes);
  };
  for (const text::EscapeSequence& seq : found) {
    if (seq.payload_end > seq.payload_begin) {
      copy_up_to(seq.begin);
      stand_in(seq.begin, seq.payload_begin);
      copy_up_to(seq.payload_end);
      stand_in(seq.payload_end, seq.end);
    } else {
      copy_up_to(seq.begin);
      stand_in(seq.begin, seq.end);
    }
  }
  copy_up_to(valid.size());
  if (with_pieces && valid.size() > copied) out.pieces.push_back(origins::copy(copied, valid.size()));
  out.text.append(valid.substr(copied));
  return out;
}

std::optional<Joined> join(std::string_view valid) { return join(valid, escape_sequences(valid)); }

std::optional<Joined> join(std::string_view valid, std::span<const text::EscapeSequence> sequences, bool with_pieces) {
  HiddenReader reader(valid, sequences);
  std::size_t pos = reader.find_hidden(0);
  if (pos == valid.size()) return std::nullopt;
  SecretAhead secret_ahead(valid);

  Joined out;
  out.text.reserve(valid.size());
  out.text.append(valid.substr(0, pos));
  const auto add = [&](const origins::Piece& piece) {
    if (with_pieces) out.pieces.push_back(piece);
  };
  if (pos > 0) add(origins::copy(0, pos));
  while (pos < valid.size()) {
    std::size_t end = pos;
    while (end < valid.size()) {
      const std::size_t next = reader.hidden_end(end);
      if (next == end) break;
      reader.keep_payload(end);
      add(origins::Piece{origins::Piece::Kind::Hidden, 0, end, next, 0});
      end = next;
    }
    if (end == pos) {
      const std::size_t length =
          static_cast<unsigned char>(valid[pos]) < 0x80 ? 1 : kf_core::util::decode_utf8_at(valid, pos).length;
      const std::size_t stop = reader.find_hidden(pos + length);
      out.text.append(valid.substr(pos, stop - pos));
      add(origins::copy(pos, stop));
      pos = stop;
      continue;
    }
    pos = end;
    if (pos < valid.size() && may_start_secret(valid[pos]) && !out.text.empty() && may_end_word(out.text.back()) &&
        secret_ahead.at(reader, pos)) {
      out.text.push_back(' ');
      add(origins::Piece{origins::Piece::Kind::Added, 1, pos, pos, 0});
    }
  }
  for (std::string_view payload : reader.payloads) {
    const std::size_t offset = static_cast<std::size_t>(payload.data() - valid.data());
    out.text.push_back('\n');
    add(origins::Piece{origins::Piece::Kind::Break, 1, offset, offset, 0});
    if (auto inner = join(payload, escape_sequences(payload), with_pieces)) {
      out.text.append(inner->text);
      for (origins::Piece p : inner->pieces) {
        p.from += offset;
        p.to += offset;
        add(p);
      }
    } else {
      out.text.append(payload);
      if (!payload.empty()) add(origins::copy(offset, offset + payload.size()));
    }
  }
  return out;
}

Seen assemble_visible(std::string_view valid, const Joined& joined, const origins::Entries& replaced) {
  using Kind = origins::Piece::Kind;
  Seen out;
  out.text.reserve(valid.size());
  std::size_t next = 0;     // the next entry of `replaced` not yet written or passed
  std::size_t skip_to = 0;  // the end of the last entry written
  bool entry_last = false;  // nothing visible was written since that entry
  bool absorbing = false;   // hidden text stood after it: token characters go with it
  for (const origins::Piece& piece : joined.pieces) {
    if (piece.kind == Kind::Break) break;
    if (piece.kind == Kind::Hidden) {
      if (entry_last && piece.from >= skip_to) absorbing = true;
      continue;
    }
    if (piece.kind == Kind::Added) {
      if (piece.from < skip_to || absorbing) continue;
      out.text.push_back(' ');
      entry_last = false;
      continue;
    }
    // A Copy piece: the line's bytes, with the entries that begin among them (or began in
    // hidden text just before) written in place of what they replaced.
    std::size_t p = std::max(piece.from, skip_to);
    while (p < piece.to) {
      while (next < replaced.size() && replaced[next].to <= p && replaced[next].from < p) ++next;
      if (next < replaced.size() && replaced[next].from <= p) {
        out.text += replaced[next].text;
        skip_to = std::max(skip_to, replaced[next].to);
        ++next;
        entry_last = true;
        absorbing = false;
        p = std::max(p, std::min(piece.to, skip_to));
        continue;
      }
      if (absorbing) {
        if (is_token_char(valid[p])) {
          ++p;
          out.absorbed = true;
          continue;
        }
        absorbing = false;
      }
      const std::size_t stop = next < replaced.size() ? std::min(piece.to, replaced[next].from) : piece.to;
      out.text.append(valid.substr(p, stop - p));
      entry_last = false;
      p = stop;
    }
  }
  return out;
}

bool covers(const Joined& joined, const origins::Entries& replaced, const origins::Entries& found) {
  // The hidden stretches of the visible text, in order.
  std::vector<std::pair<std::size_t, std::size_t>> hidden;
  for (const origins::Piece& piece : joined.pieces) {
    if (piece.kind == origins::Piece::Kind::Break) break;
    if (piece.kind == origins::Piece::Kind::Hidden) hidden.emplace_back(piece.from, piece.to);
  }
  // The end of the stretch of `list` that holds `pos`, or `pos`.
  const auto end_of = [](const auto& list, std::size_t pos, auto from, auto to) {
    auto it = std::upper_bound(list.begin(), list.end(), pos,
                               [&](std::size_t p, const auto& item) { return p < from(item); });
    if (it == list.begin()) return pos;
    --it;
    return to(*it) > pos ? to(*it) : pos;
  };
  const auto entry_from = [](const origins::Entry& e) { return e.from; };
  const auto entry_to = [](const origins::Entry& e) { return e.to; };
  const auto pair_from = [](const std::pair<std::size_t, std::size_t>& h) { return h.first; };
  const auto pair_to = [](const std::pair<std::size_t, std::size_t>& h) { return h.second; };
  for (const origins::Entry& e : found) {
    std::size_t pos = e.from;
    while (pos < e.to) {
      std::size_t after = end_of(replaced, pos, entry_from, entry_to);
      if (after == pos && !e.after_break) after = end_of(hidden, pos, pair_from, pair_to);
      if (after == pos) return false;
      pos = after;
    }
  }
  return true;
}

}  // namespace kelpforge_pty_core::redact::hidden_text
