#pragma once
// Payment card numbers: 13 to 19 digits, single spaces or hyphens allowed between them,
// that pass the Luhn check.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
[[nodiscard]] bool luhn_valid(std::string_view digits);

// The card pass: the text with every candidate whose 13 to 19 ASCII digits pass the Luhn
// check replaced by "[REDACTED-PAN]", or nothing when there is none; an error when the
// search could not finish. `text` must be well-formed UTF-8.
// `replaced`, when given, receives the span of `text` that each replacement took.
std::expected<std::optional<std::string>, ScanError> redact_pans(std::string_view text,
                                                                   std::vector<Span>* replaced = nullptr);

}  // namespace kelpforge_pty_core::redact::redact_pans
