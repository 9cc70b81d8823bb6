#include "kelpforge_pty_core/redact/redact.hpp"

#include <string>

#include "redact/pass.hpp"
#include "text/utf8.hpp"

namespace kelpforge_pty_core::redact {

Redacted redact_line(std::string_view line) { return pass::run_line(line, pass::product()); }

Redacted redact_line_inner(std::string_view text) {
  if (text::is_valid_utf8(text)) return pass::run_pass(text, pass::product());
  return pass::run_pass(text::to_valid_utf8(text), pass::product());
}

}  // namespace kelpforge_pty_core::redact
