#pragma once
// The pre-check of a redaction pass: one read of the text tells which rules can match at
// all, so a rule whose required text is absent is not searched. It only ever errs towards
// searching: a rule it rules out has no match in the text, so skipping it changes nothing.

#include <bitset>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kelpforge_pty_core/redact/regex.hpp"
#include "redact/rule_rows.hpp"

namespace kelpforge_pty_core::redact::literal_scan {

// Where the keywords of secret names (secret, token, api key, pass[wp], credential) begin,
// when the read noted every one of them.
struct KeywordPlaces {
  std::vector<std::size_t> at;  // in order
  bool complete = false;
};

// What the read tells of the text's characters. A text not read is assumed to be of any shape.
struct TextShape {
  bool ascii = false;            // no byte from 0x80 on
  bool valid_utf8 = false;       // well-formed UTF-8
  // It may hold something a reader does not see (an escape sequence, a format character or a
  // combining mark): never false when it does; of well-formed text, true only when it does.
  bool may_hold_hidden = true;

  bool operator==(const TextShape&) const = default;
};

struct Candidates {
  std::bitset<rule_rows::kCount> rules;  // by row
  bool ssn = false;
  bool pan = false;
  // The text holds a character that the case-insensitive rules' letters also match.
  bool fold = false;
  KeywordPlaces keywords;
  std::bitset<64> texts;  // which required texts occur
  TextShape shape;        // of the text read (find_candidates alone reads it)
};

Candidates find_candidates(std::string_view text);
// The same by the portable read (a shift-and automaton) that machines without AVX2 use.
Candidates find_candidates_portable(std::string_view text);

// The candidates of a text that differs from the one `before` was found for only in the
// `replaced` spans, each of which now holds what a rule replaced a match with (its fixed
// text and marker, after the match's own leading text where the rule keeps that). Good
// for the rules after the secret-named variable rule, SSNs and card numbers. Reads only
// around the spans, where a new required text would overlap one; no SSN shape or longer
// card run can be new, since a replacement adds no digit and ends with "]" or "@".
Candidates candidates_after(const Candidates& before, std::string_view text, const std::vector<Span>& replaced);

// The row of the secret-named variable rule (ENV-SECRET): where its matches can begin is
// known (secret_name_starts), and from it on the candidates of the rows that follow are
// found around each replacement alone (candidates_after).
inline constexpr std::size_t kSecretNameRow = rule_rows::row_with(Check::SecretName);
static_assert(kSecretNameRow < rule_rows::kCount, "exactly one rule row checks for a secret name");

// Where the secret-named variable rule (ENV-SECRET) can begin a match in the text, in
// order: no match of it begins anywhere else. Nothing when that cannot be told (the text
// holds a character that the rule's case-insensitive letters also match).
// `candidates` are the text's own.
std::optional<std::vector<std::size_t>> secret_name_starts(std::string_view text, const Candidates& candidates);

// Whether every required text found room in the automaton (else nothing is skipped).
bool automaton_complete();

}  // namespace kelpforge_pty_core::redact::literal_scan
