/*
 * Compiles the pattern of each rule row into a regex, once, on the first call; later calls get the
 * same table, in the order of the rows.
 */
#include "kelpforge_pty_core/redact/rules.hpp"

#include "redact/rule_rows.hpp"

namespace kelpforge_pty_core::redact {
namespace {

std::vector<Rule> build() {
  std::vector<Rule> rules;
  rules.reserve(rule_rows::kCount);
  for (const RuleRow& row : rule_rows::kRows) rules.push_back(Rule{Regex(row.pattern()), row.name, row.replacement});
  return rules;
}

}  // namespace

const std::vector<Rule>& rule_table() {
  static const std::vector<Rule> table = build();
  return table;
}

}  // namespace kelpforge_pty_core::redact
