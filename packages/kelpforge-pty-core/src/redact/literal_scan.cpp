#include "redact/literal_scan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "kf_core/util/ascii.hpp"
#include "redact/required_texts.hpp"

namespace kelpforge_pty_core::redact::literal_scan {
namespace {

bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool contains_keyword(std::string_view region) {
  static constexpr std::string_view kKeywords[] = {"secret", "token", "apikey", "api_key", "api-key",
                                                   "password", "passwd", "passphrase", "credential"};
  for (std::size_t i = 0; i < region.size(); ++i) {
    for (std::string_view kw : kKeywords) {
      if (region.size() - i < kw.size()) continue;
      std::size_t k = 0;
      while (k < kw.size() && kf_core::util::ascii_lower(region[i + k]) == kw[k])
        ++k;
      if (k == kw.size()) return true;
    }
  }
  return false;
}

bool space_or_other_script(unsigned char c) { return ascii_space(c) || c >= 0x80; }
bool name_or_other_script(unsigned char c) { return name_char(c) || c >= 0x80 || c == '-'; }

// The name run of the separator at `at` if it passes (see below): [begin, end).
struct NameRun {
  std::size_t begin = 0, end = 0;
};
std::optional<NameRun> secret_name_before(std::string_view text, std::size_t at) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t j = at;
  while (j > 0 && space_or_other_script(s[j - 1])) --j;
  const bool quoted = j > 0 && (s[j - 1] == '"' || s[j - 1] == '\'');
  if (quoted) {
    --j;
    std::size_t k = at + 1;
    while (k < text.size() && space_or_other_script(s[k])) ++k;
    if (k >= text.size() || (s[k] != '"' && s[k] != '\'') || (k + 1 < text.size() && s[k + 1] == '['))
      return std::nullopt;
  }
  const std::size_t name_end = j;
  while (j > 0 && name_or_other_script(s[j - 1])) --j;
  if (name_end - j >= 5 && contains_keyword(text.substr(j, name_end - j))) return NameRun{j, name_end};
  return std::nullopt;
}

// A secret-named variable needs a name that holds a keyword, then an optional closing
// quote, then optional white space, then ":" or "=". Looks left from a ":" or "=": over
// white space, one quote, then over the name; bytes of other scripts count as both white
// space and name (a superset of what the rule accepts). After a quote the value must be
// quoted too and not start with "[": looks right over white space for that.
// Calls `found` with the name run of each separator that passes, in order; stops when it
// returns false. When every keyword's place is known, only the separator that each
// keyword's name run leads to is looked at (the one the name walk from it would reach).
template <class Found>
void for_each_secret_name(std::string_view text, const KeywordPlaces& keywords, Found found) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (keywords.complete) {
    std::size_t last = n;
    std::size_t name_end = 0;  // where the last name walk stopped
    for (const std::size_t keyword_at : keywords.at) {
      // A keyword inside a name already walked leads to the same separator.
      if (keyword_at < name_end) continue;
      std::size_t e = keyword_at;
      while (e < n && name_or_other_script(s[e])) ++e;
      name_end = e;
      if (e < n && (s[e] == '"' || s[e] == '\'')) ++e;
      while (e < n && space_or_other_script(s[e])) ++e;
      if (e >= n || (s[e] != ':' && s[e] != '=') || e == last) continue;
      last = e;
      if (const auto run = secret_name_before(text, e); run && !found(run->begin, run->end)) return;
    }
    return;
  }
  // The next ":" and the next "=" at or after the position (the text's size when none).
  auto next = [&](char sep, std::size_t from) {
    const void* hit = from < n ? std::memchr(s + from, sep, n - from) : nullptr;
    return hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - s) : n;
  };
  std::size_t colon = next(':', 0), equals = next('=', 0);
  while (colon < n || equals < n) {
    const std::size_t at = std::min(colon, equals);
    if (at == colon) colon = next(':', at + 1);
    else equals = next('=', at + 1);
    if (const auto run = secret_name_before(text, at); run && !found(run->begin, run->end)) return;
  }
}

// Whether `fits` holds at the end of the name run of some keyword (over name characters,
// hyphens and bytes of other scripts). Always when the keywords' places are not all known.
// Where the keywords begin, found by reading the text (for a read that did not note them).
std::vector<std::size_t> keyword_places(std::string_view text) {
  static const std::vector<std::vector<std::array<bool, 256>>> keywords = [] {
    std::vector<std::vector<std::array<bool, 256>>> out;
    for (const RequiredText& lit : kRequired) {
      if (lit.keyword) out.push_back(positions(lit));
    }
    return out;
  }();
  const auto at_place = [&](const std::vector<std::array<bool, 256>>& sets, std::size_t i) {
    if (text.size() - i < sets.size()) return false;
    for (std::size_t k = 0; k < sets.size(); ++k) {
      if (!sets[k][static_cast<unsigned char>(text[i + k])]) return false;
    }
    return true;
  };
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::any_of(keywords.begin(), keywords.end(), [&](const auto& sets) { return at_place(sets, i); }))
      at.push_back(i);
  }
  return at;
}

template <class Fits>
bool after_some_name(std::string_view text, const KeywordPlaces& keywords, Fits fits) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::vector<std::size_t> found;
  if (!keywords.complete) found = keyword_places(text);
  std::size_t name_end = 0;
  for (const std::size_t keyword_at : keywords.complete ? keywords.at : found) {
    if (keyword_at < name_end) continue;
    std::size_t e = keyword_at;
    while (e < text.size() && name_or_other_script(s[e])) ++e;
    name_end = e;
    if (fits(e)) return true;
  }
  return false;
}

// The forms of the secret-named keys after the variable rule: a quoted member with a quoted
// value or a number, a tab or two spaces before the value, an encoded "=".
struct NameForms {
  bool member = false, member_number = false, tab = false, spaces = false, percent = false;
};
NameForms name_forms(std::string_view text, const KeywordPlaces& keywords) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const auto quote = [&](std::size_t i) { return i < n && (s[i] == '"' || s[i] == '\''); };
  const auto skip_space = [&](std::size_t i) {
    while (i < n && space_or_other_script(s[i])) ++i;
    return i;
  };
  NameForms forms;
  after_some_name(text, keywords, [&](std::size_t e) {
    if (quote(e)) {
      std::size_t i = skip_space(e + 1);
      if (i < n && (s[i] == ':' || s[i] == '=')) {
        // Over ASCII white space only: a byte of another script may be white space or a
        // digit, and leaves both forms possible.
        ++i;
        while (i < n && ascii_space(s[i])) ++i;
        const bool other_script = i < n && s[i] >= 0x80;
        forms.member = forms.member || quote(i) || other_script;
        forms.member_number =
            forms.member_number || other_script || (i < n && ((s[i] >= '0' && s[i] <= '9') || s[i] == '-'));
      }
    }
    std::size_t i = e;
    while (i < n && s[i] == ' ') ++i;
    forms.spaces = forms.spaces || i >= e + 2;
    forms.tab = forms.tab || (i < n && s[i] == '\t');
    forms.percent = forms.percent || (e + 1 < n && s[e] == '%');
    return false;
  });
  return forms;
}

bool env_secret_possible(std::string_view text, const KeywordPlaces& keywords) {
  bool possible = false;
  for_each_secret_name(text, keywords, [&](std::size_t, std::size_t) {
    possible = true;
    return false;
  });
  return possible;
}

// A URL password needs "://", a user name (possibly empty), ":", a password and "@", with
// no white space, "/" or "@" in user name or password (and no ":" in the user name).
bool dsn_possible(std::string_view text) {
  // The "@" stands at least five places after the "://" (a ":" and a password between).
  const void* last_at = memrchr(text.data(), '@', text.size());
  if (last_at == nullptr) return false;
  const auto at_most = static_cast<std::size_t>(static_cast<const char*>(last_at) - text.data());
  std::size_t from = 0;
  while ((from = text.find("://", from)) != std::string_view::npos && from + 5 <= at_most) {
    std::size_t i = from + 3;
    from += 3;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (ascii_space(c) || c == ':' || c == '@' || c == '/') break;
      ++i;
    }
    if (i >= text.size() || text[i] != ':') continue;
    const std::size_t pass = ++i;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (ascii_space(c) || c == '@' || c == '/') break;
      ++i;
    }
    if (i > pass && i < text.size() && text[i] == '@') return true;
  }
  return false;
}

Found read_text(std::string_view text) {
  static const bool avx2 = [] {
    __builtin_cpu_init();  // the first call may come from another unit's static initialisation
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2 ? read_avx2(text) : read_portable(text);
}

// What gates each rule row, as masks over the required texts.
struct Gate {
  std::uint64_t any = 0;  // one of these, when there are any
  std::uint64_t all = 0;  // and every one of these
  Check check = Check::None;
  bool fold = false;  // a folding character makes the row a candidate whatever else
};

static_assert(kLitCount <= 64, "the required texts fit one mask");

consteval std::array<Gate, rule_rows::kCount> gates() {
  std::array<Gate, rule_rows::kCount> out{};
  for (std::size_t i = 0; i < rule_rows::kCount; ++i) {
    const RuleRow& row = rule_rows::kRows[i];
    for (const Needed& n : row.needs.any_of) out[i].any |= std::uint64_t{1} << derive::kTexts.find(n.text, row.caseless);
    for (const Needed& n : row.needs.all_of) out[i].all |= std::uint64_t{1} << derive::kTexts.find(n.text, row.caseless);
    out[i].check = row.check;
    out[i].fold = row.caseless;
  }
  return out;
}

constexpr std::array<Gate, rule_rows::kCount> kGates = gates();

// Whether the text can hold what a row's check looks for. The forms of secret-named keys
// are read once, for the first row that asks.
bool check_holds(Check check, std::string_view text, const KeywordPlaces& keywords, std::optional<NameForms>& forms) {
  switch (check) {
    case Check::None: return true;
    case Check::SecretName: return env_secret_possible(text, keywords);
    case Check::UrlPassword: return dsn_possible(text);
    default: break;
  }
  if (!forms) forms = name_forms(text, keywords);
  switch (check) {
    case Check::QuotedMember: return forms->member;
    case Check::QuotedNumber: return forms->member_number;
    case Check::TabColumn: return forms->tab;
    case Check::SpacedColumn: return forms->spaces;
    case Check::EncodedParameter: return forms->percent;
    default: return true;
  }
}

Candidates candidates_from(std::string_view text, const Found& seen) {
  const std::uint64_t found = seen.texts.to_ullong();
  Candidates c;
  c.fold = seen.texts[kFoldS] || seen.texts[kFoldK];
  c.keywords = seen.keywords;
  c.texts = found;
  c.shape = seen.shape;
  std::optional<NameForms> forms;
  for (std::size_t i = 0; i < kGates.size(); ++i) {
    const Gate& gate = kGates[i];
    if (gate.fold && c.fold) {
      c.rules[i] = true;
    } else if ((gate.any == 0 || (found & gate.any) != 0) && (found & gate.all) == gate.all) {
      c.rules[i] = check_holds(gate.check, text, c.keywords, forms);
    }
  }
  c.ssn = seen.texts[kSsnShape];
  c.pan = seen.long_card_run;
  return c;
}

}  // namespace

std::optional<std::vector<std::size_t>> secret_name_starts(std::string_view text, const Candidates& candidates) {
  if (candidates.fold) return std::nullopt;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::vector<std::size_t> starts;
  for_each_secret_name(text, candidates.keywords, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      if (name_char(s[p]) && (p == 0 || !name_char(s[p - 1])) && (starts.empty() || starts.back() < p))
        starts.push_back(p);
    }
    return true;
  });
  return starts;
}

Candidates find_candidates(std::string_view text) { return candidates_from(text, read_text(text)); }

Candidates candidates_after(const Candidates& before, std::string_view text, const std::vector<Span>& replaced) {
  // A required text that overlaps a span begins at most this far before it and ends at most
  // this far after it.
  constexpr std::size_t kReach = 24;
  Found seen;
  for (const RequiredText& lit : kRequired) seen.texts[lit.id] = before.texts[lit.id];
  seen.long_card_run = before.pan;
  for (const Span& span : replaced) {
    const std::size_t begin = span.begin > kReach ? span.begin - kReach : 0;
    const std::size_t end = std::min(text.size(), span.end + kReach);
    const Found around = read_text(text.substr(begin, end - begin));
    for (const RequiredText& lit : kRequired) {
      if (lit.id != kSsnShape) seen.texts[lit.id] = seen.texts[lit.id] || around.texts[lit.id];
    }
  }
  // The secret-named variable rule has run: its places are not needed any more. The later
  // forms of secret-named keys need a name and its quotes or separator whole, which no
  // replacement makes: they stay as they were.
  seen.keywords.complete = true;
  Candidates c = candidates_from(text, seen);
  for (std::size_t i = 0; i < kGates.size(); ++i) {
    if (is_name_form(kGates[i].check)) c.rules[i] = before.rules[i];
  }
  return c;
}

Candidates find_candidates_portable(std::string_view text) { return candidates_from(text, read_portable(text)); }

}  // namespace kelpforge_pty_core::redact::literal_scan
