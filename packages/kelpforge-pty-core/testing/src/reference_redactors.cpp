#include "kelpforge_pty_core/redact/reference.hpp"

#include "kf_core/util/unicode.hpp"
#include "redact/pass.hpp"

namespace kelpforge_pty_core::redact {

Redacted redact_line_every_rule(std::string_view line) {
  return pass::run_line(line, pass::Config{&rule_table(), false});
}

Redacted redact_line_every_rule_once(std::string_view line) {
  const pass::Config every{&rule_table(), false};
  if (kf_core::util::is_valid_utf8(line)) return pass::run_pass(line, every);
  return pass::run_pass(kf_core::util::to_valid_utf8(line), every);
}

Redacted redact_line_reference(std::string_view line) {
  return pass::run_line(line, pass::Config{&reference_rule_table(), false});
}

}  // namespace kelpforge_pty_core::redact
