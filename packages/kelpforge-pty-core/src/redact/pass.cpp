#include "redact/pass.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kelpforge_pty_core/redact/redact_pans.hpp"
#include "kelpforge_pty_core/redact/redact_ssns.hpp"
#include "redact/hidden_text.hpp"
#include "redact/literal_scan.hpp"
#include "redact/text_origins.hpp"
#include "kf_core/util/unicode.hpp"

namespace kelpforge_pty_core::redact::pass {
namespace {

void append_expansion(std::string& out, const Rule& rule, std::string_view text, const Match& m) {
  if (!rule.replacement) {
    out.append("[REDACTED-").append(rule.name).append("]");
    return;
  }
  const std::string_view tpl = *rule.replacement;
  for (std::size_t i = 0; i < tpl.size(); ++i) {
    if (tpl[i] == '$' && i + 1 < tpl.size() && tpl[i + 1] == '1') {
      if (m.groups[0]) out.append(text.substr(m.groups[0]->begin, m.groups[0]->size()));
      ++i;
    } else {
      out.push_back(tpl[i]);
    }
  }
}

// The first match at or after `pos`: searched for, or, when the only places where one can
// begin are known, tried at each of them in turn.
class MatchFinder {
 public:
  MatchFinder(const Rule& rule, const std::vector<std::size_t>* starts) : rule_(rule), starts_(starts) {}

  std::expected<std::optional<Match>, ScanError> next(std::string_view text, std::size_t pos) {
    if (!starts_) return rule_.regex.find_at(text, pos);
    for (; next_start_ < starts_->size(); ++next_start_) {
      const std::size_t at = (*starts_)[next_start_];
      if (at < pos) continue;
      auto found = rule_.regex.match_at(text, at);
      if (!found || *found) return found;
    }
    return std::optional<Match>{};
  }

 private:
  const Rule& rule_;
  const std::vector<std::size_t>* starts_;
  std::size_t next_start_ = 0;
};

// Every match replaced, left to right without overlap. Nothing when the pattern matches
// nowhere or every replacement equals what it replaces. `starts`, when given, holds every
// place where a match can begin.
// `replaced`, when given, receives where each replacement stands in the result.
// `done`, when given, receives each replacement that changed what it replaced.
std::expected<std::optional<std::string>, ScanError> replace_all(const Rule& rule, std::string_view text,
                                                                 const std::vector<std::size_t>* starts,
                                                                 std::vector<Span>* replaced,
                                                                 std::vector<origins::Replacement>* done) {
  std::string out;
  bool started = false, changed = false;
  std::size_t copied = 0, pos = 0;
  MatchFinder finder(rule, starts);
  while (pos <= text.size()) {
    auto found = finder.next(text, pos);
    if (!found) return std::unexpected(found.error());
    if (!*found) break;
    const Match& m = **found;
    if (!started) {
      out.reserve(text.size());
      started = true;
    }
    out.append(text.substr(copied, m.whole.begin - copied));
    const std::size_t at = out.size();
    append_expansion(out, rule, text, m);
    if (replaced) replaced->push_back(Span{at, out.size()});
    if (!changed || done) {
      const bool differs = std::string_view(out).substr(at) != text.substr(m.whole.begin, m.whole.size());
      changed = changed || differs;
      if (done && differs) done->push_back(origins::Replacement{m.whole.begin, m.whole.end, out.size() - at});
    }
    copied = m.whole.end;
    pos = m.whole.end;
    if (m.whole.size() == 0) {  // none of the rules matches empty text; step over one character anyway
      if (pos >= text.size()) break;
      pos += kf_core::util::decode_utf8_at(text, pos).length;
    }
  }
  if (!changed) return std::optional<std::string>{};
  out.append(text.substr(copied));
  return std::optional<std::string>{std::move(out)};
}

void add_hit(std::vector<std::string_view>& hits, std::string_view name) {
  if (std::find(hits.begin(), hits.end(), name) == hits.end()) hits.push_back(name);
}

// Where a hit stands in the hit list: the first rule of that name, then "SSN", then "PAN".
std::size_t hit_rank(const std::vector<Rule>& rules, std::string_view name) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].name == name) return i;
  }
  return name == "SSN" ? rules.size() : rules.size() + 1;
}

constexpr std::string_view kSsnMarker = "[REDACTED-SSN]";
constexpr std::string_view kPanMarker = "[REDACTED-PAN]";

// The hits of `bits` (by rank), in rank order.
std::vector<std::string_view> hits_of(std::uint64_t bits, const std::vector<Rule>& rules) {
  std::vector<std::string_view> out;
  for (std::size_t rank = 0; rank < 64 && bits != 0; ++rank, bits >>= 1) {
    if ((bits & 1) == 0) continue;
    out.push_back(rank < rules.size() ? rules[rank].name : rank == rules.size() ? std::string_view("SSN") : "PAN");
  }
  return out;
}

std::uint64_t rank_bit(const std::vector<Rule>& rules, std::string_view name) {
  return std::uint64_t{1} << hit_rank(rules, name);
}

// The replacements of a pass as pieces of the spans they took.
std::vector<origins::Replacement> replacements(const std::vector<Span>& taken, std::size_t marker_length) {
  std::vector<origins::Replacement> out;
  out.reserve(taken.size());
  for (const Span& s : taken) out.push_back(origins::Replacement{s.begin, s.end, marker_length});
  return out;
}

// The first rule at or after `from` that can match: the next the pre-check lets through, or
// any without it. `count` when there is none.
std::size_t next_rule(const std::optional<literal_scan::Candidates>& candidates, std::size_t from, std::size_t count) {
  static_assert(rule_rows::kCount <= 64, "the candidate rules are read as one word");
  if (!candidates || from >= count) return from;
  const std::uint64_t left = candidates->rules.to_ullong() >> from;
  return left == 0 ? count : from + static_cast<std::size_t>(__builtin_ctzll(left));
}

Redacted unscanned() { return Redacted{std::string(kUnscannedText), {kUnscannedHit}}; }

}  // namespace

Config product() { return Config{&rule_table(), true}; }

Redacted run_pass(std::string_view text, const Config& config, origins::Pieces* track,
                  std::optional<literal_scan::Candidates> candidates) {
  Redacted result{std::string(text), {}};
  if (!config.literal_check) candidates.reset();
  else if (!candidates) candidates = literal_scan::find_candidates(result.text);

  const std::vector<Rule>& rules = *config.rules;
  for (std::size_t i = next_rule(candidates, 0, rules.size()); i < rules.size();
       i = next_rule(candidates, i + 1, rules.size())) {
    std::optional<std::vector<std::size_t>> starts;
    if (candidates && i == literal_scan::kSecretNameRow)
      starts = literal_scan::secret_name_starts(result.text, *candidates);
    // From the secret-named variable rule on, the candidates of what follows are found
    // around the replacements alone.
    const bool read_around = candidates && i >= literal_scan::kSecretNameRow;
    std::vector<Span> spans;
    std::vector<origins::Replacement> done;
    auto replaced = replace_all(rules[i], result.text, starts ? &*starts : nullptr, read_around ? &spans : nullptr,
                                track ? &done : nullptr);
    if (!replaced) return unscanned();
    if (!*replaced) continue;
    result.text = std::move(**replaced);
    add_hit(result.hits, rules[i].name);
    if (track) origins::apply(*track, done, rank_bit(rules, rules[i].name));
    if (read_around) candidates = literal_scan::candidates_after(*candidates, result.text, spans);
    else if (candidates) candidates = literal_scan::find_candidates(result.text);
  }

  if (!candidates || candidates->ssn) {
    std::vector<Span> taken;
    auto replaced = redact_ssns::redact_ssns(result.text, track ? &taken : nullptr);
    if (!replaced) return unscanned();
    if (*replaced) {
      result.text = std::move(**replaced);
      add_hit(result.hits, "SSN");
      if (track) origins::apply(*track, replacements(taken, kSsnMarker.size()), rank_bit(rules, "SSN"));
      // The card pass is all that is left, and a marker joins no card-number runs.
    }
  }
  if (!candidates || candidates->pan) {
    std::vector<Span> taken;
    auto replaced = redact_pans::redact_pans(result.text, track ? &taken : nullptr);
    if (!replaced) return unscanned();
    if (*replaced) {
      result.text = std::move(**replaced);
      add_hit(result.hits, "PAN");
      if (track) origins::apply(*track, replacements(taken, kPanMarker.size()), rank_bit(rules, "PAN"));
    }
  }
  // Several rows share a name (the later forms of a rule stand at the table's end): the
  // hits go in the order of each name's first row.
  std::stable_sort(result.hits.begin(), result.hits.end(), [&](std::string_view a, std::string_view b) {
    return hit_rank(rules, a) < hit_rank(rules, b);
  });
  return result;
}

namespace {

bool is_unscanned(const Redacted& r) { return !r.hits.empty() && r.hits.front() == kUnscannedHit; }

}  // namespace

Redacted run_line(std::string_view line, const Config& config) {
  // One read tells which rules can match and whether anything is hidden in the line; in most
  // lines nothing is, and the first look is the only one.
  literal_scan::Candidates seen = literal_scan::find_candidates(line);
  if (seen.shape.valid_utf8 && !seen.shape.may_hold_hidden) return run_pass(line, config, nullptr, std::move(seen));

  std::string repaired;
  std::string_view text = line;
  if (!seen.shape.valid_utf8) {
    repaired = kf_core::util::to_valid_utf8(line);
    text = repaired;
    seen = literal_scan::find_candidates(text);
    if (!seen.shape.may_hold_hidden) return run_pass(text, config, nullptr, std::move(seen));
  }
  const std::vector<text::EscapeSequence> sequences = hidden_text::escape_sequences(text);
  const std::optional<hidden_text::Veiled> veiled = hidden_text::veil_escape_sequences(text, sequences);
  const std::optional<hidden_text::Joined> joined = hidden_text::join(text, sequences);
  if (!veiled && !joined) return run_pass(text, config, nullptr, std::move(seen));

  // Every look reads the line itself, never what another look made of it: a marker of one
  // look must not hide from another the secret that it is a part of. What each look
  // replaced is put back into the line by where it stands there. A look that finds
  // something is run again with the pieces of its text tracked (few lines need it).
  const std::vector<Rule>& rules = *config.rules;
  // First look: the line as it is. A format character or an escape sequence's ESC is a
  // word boundary here, so a secret right after one is found.
  const Redacted first = run_pass(text, config, nullptr, seen);
  if (is_unscanned(first)) return first;
  origins::Entries replaced;
  if (!first.hits.empty()) {
    origins::Pieces as_is{origins::copy(0, text.size())};
    replaced = origins::entries(as_is, run_pass(text, config, &as_is, std::move(seen)).text);
  }

  // Second look: each escape sequence as one boundary character, so that a colour code
  // glued to a secret ("\x1b[31mghp_…") parts it from the code's letters. What it finds
  // keeps the sequences where they were.
  if (veiled) {
    const Redacted seen = run_pass(veiled->text, config);
    if (is_unscanned(seen)) return seen;
    if (!seen.hits.empty()) {
      hidden_text::Veiled tracked = *hidden_text::veil_escape_sequences(text, sequences, true);
      const Redacted again = run_pass(tracked.text, config, &tracked.pieces);
      replaced = origins::merge(std::move(replaced), origins::entries(tracked.pieces, again.text));
    }
  }

  // Third look: without anything hidden, which is how a secret split by marks, format
  // characters or escape sequences shows itself. Taken only when it finds more than the
  // first two (or takes what hidden text glues to a replaced secret); the line then reads
  // as it is seen, without any of them.
  if (joined) {
    const Redacted more = run_pass(joined->text, config);
    if (is_unscanned(more)) return more;
    if (!more.hits.empty() || !replaced.empty()) {
      hidden_text::Joined tracked = *hidden_text::join(text, sequences, true);
      const origins::Pieces view = tracked.pieces;
      origins::Entries found;
      if (!more.hits.empty()) found = origins::entries(tracked.pieces, run_pass(tracked.text, config, &tracked.pieces).text);
      tracked.pieces = view;
      const bool finds_more = !hidden_text::covers(tracked, replaced, found);
      origins::Entries all = origins::merge(replaced, std::move(found));
      hidden_text::Seen seen = hidden_text::assemble_visible(text, tracked, all);
      if (finds_more || seen.absorbed) {
        std::uint64_t bits = 0;
        for (const origins::Entry& e : all) bits |= e.hits;
        return Redacted{std::move(seen.text), hits_of(bits, rules)};
      }
    }
  }

  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::uint64_t bits = 0;
  for (const origins::Entry& e : replaced) {
    out.append(text.substr(copied, e.from - copied));
    out += e.text;
    copied = e.to;
    bits |= e.hits;
  }
  out.append(text.substr(copied));
  return Redacted{std::move(out), hits_of(bits, rules)};
}

}  // namespace kelpforge_pty_core::redact::pass
