#pragma once
// Social security numbers: "ddd-dd-dddd" between word boundaries, with area, group and
// serial in their issued ranges and ASCII digits only.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelpforge_pty_core/redact/regex.hpp"

namespace kelpforge_pty_core::redact::redact_ssns {

// The candidate pattern, built on first use.
const Regex& ssn_re();

struct SsnPattern {
  const Regex& operator*() const { return ssn_re(); }
  const Regex* operator->() const { return &ssn_re(); }
};
inline constexpr SsnPattern SSN_RE{};

// The SSN pass: the text with every candidate in the issued ranges replaced by
// "[REDACTED-SSN]", or nothing when there is none; an error when the search could not
// finish. `text` must be well-formed UTF-8.
// `replaced`, when given, receives the span of `text` that each replacement took.
std::expected<std::optional<std::string>, ScanError> redact_ssns(std::string_view text,
                                                                   std::vector<Span>* replaced = nullptr);

}  // namespace kelpforge_pty_core::redact::redact_ssns
