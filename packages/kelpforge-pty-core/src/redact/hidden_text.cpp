#include "redact/hidden_text.hpp"

#include <cstdint>
#include <optional>

#include "kelpforge_pty_core/redact/redact_pans.hpp"
#include "kelpforge_pty_core/redact/redact_ssns.hpp"
#include "kelpforge_pty_core/redact/rules.hpp"
#include "redact/literal_scan.hpp"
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

std::size_t placeholder_residue(std::string_view four) {
  const std::uint32_t cp = ((static_cast<std::uint32_t>(four[0]) & 0x07) << 18) |
                           ((static_cast<std::uint32_t>(four[1]) & 0x3F) << 12) |
                           ((static_cast<std::uint32_t>(four[2]) & 0x3F) << 6) |
                           (static_cast<std::uint32_t>(four[3]) & 0x3F);
  return cp - kPlaceholderBase;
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

// The text ends with a redaction marker, "[REDACTED-" and upper-case letters, digits and
// hyphens up to "]".
bool ends_with_marker(std::string_view text) {
  constexpr std::string_view kOpen = "[REDACTED-";
  if (text.empty() || text.back() != ']') return false;
  for (std::size_t i = text.size() - 1; i-- > 0;) {
    const char c = text[i];
    if (c == '[') return text.substr(i).starts_with(kOpen);
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return false;
}

// How the rules' tokens begin: a word glued to one of these through hidden characters
// is kept apart from it in the joined look (as is one glued to anything a rule redacts).
constexpr std::string_view kSecretStarts[] = {
    "ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_", "glpat-", "AKIA", "ASIA", "xoxb-", "xoxa-", "xoxp-",
    "xoxr-", "xoxs-", "xapp-", "AIza", "ya29.", "sk-", "sk_live_", "sk_test_", "rk_live_", "rk_test_", "pk_live_",
    "pk_test_", "whsec_", "eyJ"};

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
  explicit HiddenReader(std::string_view valid) : text_(valid) {
    if (text::may_hold_escape_sequences(valid)) sequences_ = text::find_escape_sequences(valid);
  }

  // The end of the hidden character or sequence at `pos`, or `pos` when there is none.
  std::size_t hidden_end(std::size_t pos) {
    while (next_ < sequences_.size() && sequences_[next_].begin < pos) ++next_;
    if (next_ < sequences_.size() && sequences_[next_].begin == pos) return sequences_[next_].end;
    const auto c = static_cast<unsigned char>(text_[pos]);
    if (c < 0x80) return pos;
    const auto d = kf_core::util::decode_utf8_at(text_, pos);
    if (d.well_formed && (text::is_combining_mark(d.cp) || text::is_format_character(d.cp))) return pos + d.length;
    return pos;
  }

  // Up to `n` visible characters from `pos` on, read through what is hidden, without
  // moving the reader.
  std::string visible_ahead(std::size_t pos, std::size_t n) const {
    std::string out;
    std::size_t seq = next_;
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
      if (!(d.well_formed && (text::is_combining_mark(d.cp) || text::is_format_character(d.cp))))
        out.append(text_.substr(pos, d.length));
      pos += d.length;
    }
    return out;
  }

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
  std::vector<text::EscapeSequence> sequences_;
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
    if (worth_reading_ == Worth::Unknown) {
      const literal_scan::Candidates all =
          literal_scan::find_candidates(HiddenReader(valid_).visible_ahead(0, valid_.size()));
      worth_reading_ = all.rules.any() || all.ssn || all.pan ? Worth::Yes : Worth::No;
    }
    if (worth_reading_ == Worth::No) return false;
    --reads_left_;
    return starts_redacted_text(reader.visible_ahead(pos, kAheadBytes));
  }

 private:
  static constexpr std::size_t kPrefixBytes = 11;   // the longest vendor prefix
  static constexpr std::size_t kAheadBytes = 256;   // room for a URL with its password
  static constexpr std::size_t kMaxReadsAhead = 1024;
  // Not a std::optional<bool>: GCC 12 at -O2 takes the flag read after it was set for an
  // uninitialised one (-Wmaybe-uninitialized).
  enum class Worth : unsigned char { Unknown, No, Yes };
  std::string_view valid_;
  Worth worth_reading_ = Worth::Unknown;
  std::size_t reads_left_ = kMaxReadsAhead;
};

}  // namespace

std::optional<Veiled> veil_escape_sequences(std::string_view valid) {
  if (!text::may_hold_escape_sequences(valid)) return std::nullopt;
  const std::vector<text::EscapeSequence> found = text::find_escape_sequences(valid);
  if (found.empty()) return std::nullopt;

  Veiled out;
  out.text.reserve(valid.size());
  std::size_t copied = 0;
  auto stand_in = [&](std::size_t begin, std::size_t end) {
    out.text.append(valid.substr(copied, begin - copied));
    append_placeholder(out.text, out.sequences.size());
    out.sequences.push_back(valid.substr(begin, end - begin));
    copied = end;
  };
  // Up to `end`, with each character of the placeholders' plane standing for itself.
  auto copy_up_to = [&](std::size_t end) {
    for (std::size_t at = valid.find(kPlaceholderLead, copied); at < end; at = valid.find(kPlaceholderLead, copied))
      stand_in(at, at + kPlaceholderBytes);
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
  out.text.append(valid.substr(copied));
  return out;
}

std::string unveil(std::string_view text, const Veiled& veiled) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0, next_index = 0;
  for (std::size_t at = text.find(kPlaceholderLead);
       at != std::string_view::npos && at + kPlaceholderBytes <= text.size(); at = text.find(kPlaceholderLead, copied)) {
    const std::size_t residue = placeholder_residue(text.substr(at, kPlaceholderBytes));
    const std::size_t index =
        next_index + (residue + kPlaceholderCount - next_index % kPlaceholderCount) % kPlaceholderCount;
    out.append(text.substr(copied, at - copied));
    if (index < veiled.sequences.size()) out.append(veiled.sequences[index]);
    next_index = index + 1;
    copied = at + kPlaceholderBytes;
  }
  out.append(text.substr(copied));
  return out;
}

std::optional<Joined> join(std::string_view valid) {
  HiddenReader reader(valid);
  std::size_t pos = reader.find_hidden(0);
  if (pos == valid.size()) return std::nullopt;
  SecretAhead secret_ahead(valid);

  Joined out;
  out.text.reserve(valid.size());
  out.text.append(valid.substr(0, pos));
  while (pos < valid.size()) {
    std::size_t end = pos;
    while (end < valid.size()) {
      const std::size_t next = reader.hidden_end(end);
      if (next == end) break;
      reader.keep_payload(end);
      end = next;
    }
    if (end == pos) {
      const std::size_t length =
          static_cast<unsigned char>(valid[pos]) < 0x80 ? 1 : kf_core::util::decode_utf8_at(valid, pos).length;
      const std::size_t stop = reader.find_hidden(pos + length);
      out.text.append(valid.substr(pos, stop - pos));
      pos = stop;
      continue;
    }
    pos = end;
    if (ends_with_marker(out.text)) {
      while (pos < valid.size() && is_token_char(valid[pos])) {
        ++pos;
        out.absorbed = true;
      }
    } else if (pos < valid.size() && may_start_secret(valid[pos]) && !out.text.empty() &&
               may_end_word(out.text.back()) && secret_ahead.at(reader, pos)) {
      out.text.push_back(' ');
    }
  }
  for (const char c : out.text) out.visible_line_feeds += c == '\n';
  for (std::string_view payload : reader.payloads) {
    out.text.push_back('\n');
    const auto inner = join(payload);
    out.text.append(inner ? std::string_view(inner->text) : payload);
  }
  return out;
}

std::string visible_part(std::string text, const Joined& joined) {
  std::size_t at = 0, seen = 0;
  while ((at = text.find('\n', at)) != std::string::npos) {
    if (seen++ == joined.visible_line_feeds) {
      text.resize(at);
      break;
    }
    ++at;
  }
  return text;
}

}  // namespace kelpforge_pty_core::redact::hidden_text
