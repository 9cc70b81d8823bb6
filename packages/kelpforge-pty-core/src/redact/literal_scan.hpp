#pragma once
// The pre-check of a redaction pass: one read of the text tells which rules can match at
// all, so a rule whose required text is absent is not searched. It only ever errs towards
// searching: a rule it rules out has no match in the text, so skipping it changes nothing.

#include <bitset>
#include <cstddef>
#include <string_view>

#include "kelpforge_pty_core/redact/rules.hpp"

namespace kelpforge_pty_core::redact::literal_scan {

struct Candidates {
  std::bitset<kRuleCount> rules;  // by index in the rule table
  bool ssn = false;
  bool pan = false;
};

Candidates find_candidates(std::string_view text);

// Whether every required text found room in the automaton (else nothing is skipped).
bool automaton_complete();

}  // namespace kelpforge_pty_core::redact::literal_scan
