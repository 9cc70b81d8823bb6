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

// Named 1 MiB lines built to provoke slow matching.
std::vector<std::pair<std::string, std::string>> adversarial();

// Named lines of about 1 MiB for the relay's mapping: one long key over many strings (in a
// tool's input, and as escaped text), JSON in JSON several levels deep, a cut line, and a
// plain line and a plain assistant line of the same size.
std::vector<std::pair<std::string, std::string>> hostile_mapping();

}  // namespace kf_bench::redact_corpus
