#pragma once
// Payment card numbers: 13 to 19 digits, single spaces or hyphens allowed between them,
// that pass the Luhn check.

#include <string_view>

#include "kelpforge_pty_core/redact/regex.hpp"

namespace kelpforge_pty_core::redact::redact_pans {

// The candidate pattern, built on first use.
const Regex& pan_re();

struct PanPattern {
  const Regex& operator*() const { return pan_re(); }
  const Regex* operator->() const { return &pan_re(); }
};
inline constexpr PanPattern PAN_RE{};

// The Luhn check over the ASCII digits of `digits` (other characters are not allowed).
bool luhn_valid(std::string_view digits);

}  // namespace kelpforge_pty_core::redact::redact_pans
