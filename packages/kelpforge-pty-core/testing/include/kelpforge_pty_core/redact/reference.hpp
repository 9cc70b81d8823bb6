#pragma once
// Yardsticks for the redactor, used by tests, the fuzzer and the benchmark. Both give the
// result that redact_line must give, by slower means:
//  - redact_line_every_rule runs the product's patterns, every rule on every line, with no
//    literal pre-check;
//  - redact_line_reference runs the rules written the plain way (every "\b" a full word
//    boundary, no possessive or skipping constructs), every rule on every line. Some of
//    these forms take quadratic time on hostile lines and then end in "UNSCANNED".

#include <string_view>
#include <vector>

#include "kelpforge_pty_core/redact/redacted.hpp"
#include "kelpforge_pty_core/redact/rules.hpp"

namespace kelpforge_pty_core::redact {

Redacted redact_line_every_rule(std::string_view line);
// The plain redactor as a yardstick of speed: every rule run once over the line as it is
// (one pass, no further look without hidden characters).
Redacted redact_line_every_rule_once(std::string_view line);
Redacted redact_line_reference(std::string_view line);

// The plain-form table behind redact_line_reference.
const std::vector<Rule>& reference_rule_table();

}  // namespace kelpforge_pty_core::redact
