#pragma once
// A detection yardstick for the redactor: the redaction rules as one RE2::Set, which tells
// which rules match a line in one automaton pass and replaces nothing. Approximate by
// design: RE2 has no look-arounds, possessive runs, callouts or backtracking verbs, and its
// \b is ASCII, so each rule is written with its matching core kept (prefixes, alphabets,
// lengths, separators) and those parts dropped or widened. It answers "which rules would
// fire here", not what the product would write.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kf_bench::redact_re2 {

// The rules in RE2 syntax, in the order of the product's table.
const std::vector<std::string_view>& patterns();

// The compiled set; false from `usable` (with the reason in `error`) when RE2 refused a pattern.
class DetectionSet {
 public:
  DetectionSet();
  ~DetectionSet();
  DetectionSet(const DetectionSet&) = delete;
  DetectionSet& operator=(const DetectionSet&) = delete;

  bool usable() const { return usable_; }
  const std::string& error() const { return error_; }

  // The number of rules that match somewhere in `line`; -1 when the automaton ran out of
  // memory (the figure is then not a detection figure).
  int matching_rules(std::string_view line) const;
  // Whether any rule matches (the automaton may stop at the first match); -1 as above.
  int any_rule(std::string_view line) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool usable_ = false;
  std::string error_;
};

}  // namespace kf_bench::redact_re2
