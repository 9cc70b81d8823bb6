/*
 * Binds line redaction to the product configuration; the inner variant makes just one pass and
 * repairs ill-formed UTF-8 first, because run_pass requires well-formed text.
 */
#include "kelpforge_pty_core/redact/redact.hpp"

#include <string>

#include "redact/pass.hpp"
#include "kf_core/util/unicode.hpp"

namespace kelpforge_pty_core::redact {

Redacted redact_line(std::string_view line) { return pass::run_line(line, pass::product()); }

Redacted redact_line_inner(std::string_view text) {
  if (kf_core::util::is_valid_utf8(text)) return pass::run_pass(text, pass::product());
  return pass::run_pass(kf_core::util::to_valid_utf8(text), pass::product());
}

}  // namespace kelpforge_pty_core::redact
