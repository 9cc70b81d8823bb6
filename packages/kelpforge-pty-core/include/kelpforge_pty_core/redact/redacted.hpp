#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelpforge_pty_core::redact {

// The outcome of redacting one text.
struct Redacted {
  std::string text;
  // The names that fired, each once, in the order they first fired: rule names in table
  // order, then "SSN", then "PAN"; or "UNSCANNED" alone when the text could not be scanned.
  // The names are static texts.
  std::vector<std::string_view> hits;

  bool operator==(const Redacted&) const = default;
};

// What a text becomes when a pattern cannot finish on it: nothing of it leaves.
inline constexpr std::string_view kUnscannedText = "[REDACTED-UNSCANNED]";
inline constexpr std::string_view kUnscannedHit = "UNSCANNED";

}  // namespace kelpforge_pty_core::redact
