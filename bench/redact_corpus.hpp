#pragma once
// Synthetic tool output for the redaction benchmark: JSON-lines streams of the kinds the
// AI command-line tools write (session start, assistant text, tool calls, tool results with
// source files and logs, final results), some plain-text lines, a secret in about one line
// in a hundred; and hostile 1 MiB lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kf_bench::redact_corpus {

struct Corpus {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  std::size_t lines_with_secret = 0;
};

// Deterministic for a seed; stops once `target_bytes` are reached.
Corpus realistic(std::size_t target_bytes, std::uint64_t seed = 20250611);

// Line by line as the tools print it, in short lines: stream-json events (text deltas, tool
// calls, results), code and logs as a terminal shows them, shell and test-runner output
// (some of it coloured), prose in other scripts (accented Latin, Cyrillic, Greek, Japanese,
// Chinese, Korean, emoji, arrows and box drawing), and a secret in about one line in a
// hundred. Deterministic for a seed; stops once `target_bytes` are reached.
Corpus tool_like(std::size_t target_bytes, std::uint64_t seed = 20251218);

// Named 1 MiB lines built to provoke slow matching.
std::vector<std::pair<std::string, std::string>> adversarial();

// Named lines of about 1 MiB for the relay's mapping: one long key over many strings (in a
// tool's input, and as escaped text), JSON in JSON several levels deep, a cut line, and a
// plain line and a plain assistant line of the same size.
std::vector<std::pair<std::string, std::string>> hostile_mapping();

}  // namespace kf_bench::redact_corpus
