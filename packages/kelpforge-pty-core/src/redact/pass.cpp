#include "redact/pass.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <string>

#include "kelpforge_pty_core/redact/redact_pans.hpp"
#include "kelpforge_pty_core/redact/redact_ssns.hpp"
#include "redact/hidden_text.hpp"
#include "redact/literal_scan.hpp"
#include "text/plain_ascii.hpp"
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
std::expected<std::optional<std::string>, ScanError> replace_all(const Rule& rule, std::string_view text,
                                                                 const std::vector<std::size_t>* starts,
                                                                 std::vector<Span>* replaced) {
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
    if (!changed) changed = std::string_view(out).substr(at) != text.substr(m.whole.begin, m.whole.size());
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

// The hits of both lists, each once, in table order.
void merge_hits(std::vector<std::string_view>& hits, const std::vector<std::string_view>& more,
                const std::vector<Rule>& rules) {
  for (std::string_view hit : more) add_hit(hits, hit);
  std::stable_sort(hits.begin(), hits.end(), [&](std::string_view a, std::string_view b) {
    return hit_rank(rules, a) < hit_rank(rules, b);
  });
}

Redacted unscanned() { return Redacted{std::string(kUnscannedText), {kUnscannedHit}}; }

}  // namespace

Config product() { return Config{&rule_table(), true}; }

Redacted run_pass(std::string_view text, const Config& config) {
  Redacted result{std::string(text), {}};
  std::optional<literal_scan::Candidates> candidates;
  if (config.literal_check) candidates = literal_scan::find_candidates(result.text);

  const std::vector<Rule>& rules = *config.rules;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (candidates && !candidates->rules[i]) continue;
    std::optional<std::vector<std::size_t>> starts;
    if (candidates && i == literal_scan::kSecretNameRule)
      starts = literal_scan::secret_name_starts(result.text, *candidates);
    // From the secret-named variable rule on, the candidates of what follows are found
    // around the replacements alone.
    const bool read_around = candidates && i >= literal_scan::kSecretNameRule;
    std::vector<Span> spans;
    auto replaced = replace_all(rules[i], result.text, starts ? &*starts : nullptr, read_around ? &spans : nullptr);
    if (!replaced) return unscanned();
    if (!*replaced) continue;
    result.text = std::move(**replaced);
    add_hit(result.hits, rules[i].name);
    if (read_around) candidates = literal_scan::candidates_after(*candidates, result.text, spans);
    else if (candidates) candidates = literal_scan::find_candidates(result.text);
  }

  if (!candidates || candidates->ssn) {
    auto replaced = redact_ssns::redact_ssns(result.text);
    if (!replaced) return unscanned();
    if (*replaced) {
      result.text = std::move(**replaced);
      add_hit(result.hits, "SSN");
      // The card pass is all that is left, and a marker joins no card-number runs.
    }
  }
  if (!candidates || candidates->pan) {
    auto replaced = redact_pans::redact_pans(result.text);
    if (!replaced) return unscanned();
    if (*replaced) {
      result.text = std::move(**replaced);
      add_hit(result.hits, "PAN");
    }
  }
  return result;
}

namespace {

bool is_unscanned(const Redacted& r) { return !r.hits.empty() && r.hits.front() == kUnscannedHit; }

}  // namespace

Redacted run_line(std::string_view line, const Config& config) {
  // Nothing is hidden in plain ASCII: the first look is the only one.
  if (text::is_plain_ascii(line)) return run_pass(line, config);

  std::string repaired;
  std::string_view text = line;
  if (!kf_core::util::is_valid_utf8(line)) {
    repaired = kf_core::util::to_valid_utf8(line);
    text = repaired;
  }
  // First look: the line as it is. A format character or an escape sequence's ESC is a
  // word boundary here, so a secret right after one is found.
  Redacted result = run_pass(text, config);
  if (is_unscanned(result)) return result;

  // Second look: each escape sequence as one boundary character, so that a colour code
  // glued to a secret ("\x1b[31mghp_…") parts it from the code's letters. What it finds
  // keeps the sequences where they were.
  if (const auto veiled = hidden_text::veil_escape_sequences(result.text)) {
    Redacted seen = run_pass(veiled->text, config);
    if (is_unscanned(seen)) return seen;
    if (!seen.hits.empty()) {
      merge_hits(result.hits, seen.hits, *config.rules);
      result.text = hidden_text::unveil(seen.text, *veiled);
    }
  }

  // Third look: without anything hidden, which is how a secret split by marks, format
  // characters or escape sequences shows itself. Taken only when it finds more (or drops
  // what was glued to a replaced secret); its text then lacks all of them.
  const std::optional<hidden_text::Joined> joined = hidden_text::join(result.text);
  if (!joined) return result;
  Redacted more = run_pass(joined->text, config);
  if (is_unscanned(more)) return more;
  if (more.hits.empty() && !joined->absorbed) return result;
  merge_hits(result.hits, more.hits, *config.rules);
  result.text = hidden_text::visible_part(std::move(more.text), *joined);
  return result;
}

}  // namespace kelpforge_pty_core::redact::pass
