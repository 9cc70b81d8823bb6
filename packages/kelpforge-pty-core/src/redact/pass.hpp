#pragma once
// One redaction pass and the two-pass line redaction, parameterised by rule table and by
// whether the literal pre-check may skip rules. The product runs its own table with the
// pre-check; the yardsticks run without it.

#include <optional>
#include <string_view>
#include <vector>

#include "kelpforge_pty_core/redact/redacted.hpp"
#include "kelpforge_pty_core/redact/rules.hpp"
#include "redact/literal_scan.hpp"
#include "redact/text_origins.hpp"

namespace kelpforge_pty_core::redact::pass {

struct Config {
  const std::vector<Rule>* rules;
  bool literal_check;  // only valid with the product's table
};

Config product();

// `text` must be well-formed UTF-8. `track`, when given, describes `text` (where each part of
// it stands in a line) and is brought up to date with what the pass replaced. `candidates`,
// when given, are those of `text` (with the pre-check; else it reads them itself).
Redacted run_pass(std::string_view text, const Config& config, origins::Pieces* track = nullptr,
                  std::optional<literal_scan::Candidates> candidates = std::nullopt);

// Any bytes: ill-formed UTF-8 is repaired first.
Redacted run_line(std::string_view line, const Config& config);

}  // namespace kelpforge_pty_core::redact::pass
