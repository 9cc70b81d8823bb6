#pragma once
// Social security numbers: "ddd-dd-dddd" between word boundaries, with area, group and
// serial in their issued ranges and ASCII digits only.

#include "kelpforge_pty_core/redact/regex.hpp"

namespace kelpforge_pty_core::redact::redact_ssns {

// The candidate pattern, built on first use.
const Regex& ssn_re();

struct SsnPattern {
  const Regex& operator*() const { return ssn_re(); }
  const Regex* operator->() const { return &ssn_re(); }
};
inline constexpr SsnPattern SSN_RE{};

}  // namespace kelpforge_pty_core::redact::redact_ssns
