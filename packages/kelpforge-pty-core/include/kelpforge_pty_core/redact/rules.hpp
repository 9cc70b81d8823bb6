#pragma once
// The redaction rules, applied in table order: private keys, vendor tokens, bearer
// headers, JSON Web Tokens, npm credentials, secret-named variables, password options, URL
// passwords, then basic authorization, curl's user option, .netrc entries and the later
// forms of secret-named keys. The table is built from the rule rows (src/redact/rule_rows.hpp),
// which also give the literal pre-check its tables.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kelpforge_pty_core/redact/regex.hpp"

namespace kelpforge_pty_core::redact {

struct Rule {
  Regex regex;
  std::string_view name;  // what a hit reports
  // Replacement text, "$1" standing for capture group 1; when absent the match becomes
  // "[REDACTED-" + name + "]".
  std::optional<std::string_view> replacement;
};

// The process-wide rule table, built on first use (thread-safe) and never changed.
const std::vector<Rule>& rule_table();

// `RULES` reads like the table itself: RULES.size(), RULES[i], for (const Rule& r : RULES).
struct RulesView {
  const Rule& operator[](std::size_t i) const { return rule_table()[i]; }
  std::size_t size() const { return rule_table().size(); }
  auto begin() const { return rule_table().begin(); }
  auto end() const { return rule_table().end(); }
};
inline constexpr RulesView RULES{};

}  // namespace kelpforge_pty_core::redact
