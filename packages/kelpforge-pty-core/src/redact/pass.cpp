#include "redact/pass.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <string>

#include "kelpforge_pty_core/redact/redact_pans.hpp"
#include "kelpforge_pty_core/redact/redact_ssns.hpp"
#include "redact/literal_scan.hpp"
#include "kf_core/util/unicode.hpp"
#include "text/utf8.hpp"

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

// Every match replaced, left to right without overlap. Nothing when the pattern matches
// nowhere or every replacement equals what it replaces.
std::expected<std::optional<std::string>, ScanError> replace_all(const Rule& rule, std::string_view text) {
  std::string out;
  bool started = false, changed = false;
  std::size_t copied = 0, pos = 0;
  while (pos <= text.size()) {
    auto found = rule.regex.find_at(text, pos);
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
    auto replaced = replace_all(rules[i], result.text);
    if (!replaced) return unscanned();
    if (!*replaced) continue;
    result.text = std::move(**replaced);
    add_hit(result.hits, rules[i].name);
    if (candidates) candidates = literal_scan::find_candidates(result.text);
  }

  if (!candidates || candidates->ssn) {
    auto replaced = redact_ssns::redact_ssns(result.text);
    if (!replaced) return unscanned();
    if (*replaced) {
      result.text = std::move(**replaced);
      add_hit(result.hits, "SSN");
      if (candidates) candidates = literal_scan::find_candidates(result.text);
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

Redacted run_line(std::string_view line, const Config& config) {
  std::string repaired;
  std::string_view text = line;
  if (!kf_core::util::is_valid_utf8(line)) {
    repaired = kf_core::util::to_valid_utf8(line);
    text = repaired;
  }
  Redacted first = run_pass(text, config);
  if (first.hits.empty()) {
    // Nothing found: look again with the combining marks and invisible format characters
    // taken out, which is how a token hidden by them between its characters shows itself.
    const std::optional<std::string> unmarked = text::strip_marks_and_format_characters(text);
    if (!unmarked) return first;
    Redacted second = run_pass(*unmarked, config);
    return second.hits.empty() ? first : second;
  }
  if (first.hits.front() == kUnscannedHit) return first;

  // Something was found, but a second token hidden by marks or format characters on the
  // same line would still be there: look at the redacted text without them, and take that
  // only when it finds more.
  const std::optional<std::string> unmarked = text::strip_marks_and_format_characters(first.text);
  if (!unmarked) return first;
  Redacted more = run_pass(*unmarked, config);
  if (more.hits.empty()) return first;
  if (more.hits.front() == kUnscannedHit) return more;
  merge_hits(first.hits, more.hits, *config.rules);
  first.text = std::move(more.text);
  return first;
}

}  // namespace kelpforge_pty_core::redact::pass
