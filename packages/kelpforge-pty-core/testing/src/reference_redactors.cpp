#include "kelpforge_pty_core/redact/reference.hpp"

#include "redact/pass.hpp"

namespace kelpforge_pty_core::redact {

Redacted redact_line_every_rule(std::string_view line) {
  return pass::run_line(line, pass::Config{&rule_table(), false});
}

Redacted redact_line_reference(std::string_view line) {
  return pass::run_line(line, pass::Config{&reference_rule_table(), false});
}

}  // namespace kelpforge_pty_core::redact
