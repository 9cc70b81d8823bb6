#pragma once
// A benchmark over a redaction corpus: the 16 MiB realistic corpus and the 8 MiB tool-like
// one (and its ASCII copy), each made once, and the loop that runs a function over each of a
// corpus's lines.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "redact_corpus.hpp"

namespace kf_bench::redact_corpus {

inline const Corpus& shared_corpus() {
  static const Corpus c = realistic(16u << 20);
  return c;
}

inline const Corpus& shared_tool_like_corpus() {
  static const Corpus c = tool_like(8u << 20);
  return c;
}

// The tool-like corpus with every byte from 0x80 on written as "x": the same lines in ASCII
// alone, byte for byte as long, to tell what other scripts cost.
inline const Corpus& shared_ascii_tool_like_corpus() {
  static const Corpus c = [] {
    Corpus ascii = shared_tool_like_corpus();
    for (std::string& line : ascii.lines) {
      for (char& ch : line) {
        if (static_cast<unsigned char>(ch) >= 0x80) ch = 'x';
      }
    }
    return ascii;
  }();
  return c;
}

// Calls fn on every line of `c` in each iteration; sets the bytes processed and the "lines"
// counter and returns the sum of what fn returned, over all iterations.
template <class Fn>
std::size_t over_corpus(benchmark::State& state, const Corpus& c, Fn fn) {
  std::size_t sum = 0;
  for (auto _ : state) {
    for (const std::string& line : c.lines) sum += fn(line);
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.counters["lines"] = static_cast<double>(c.lines.size());
  return sum;
}

// The same over the realistic corpus.
template <class Fn>
std::size_t over_corpus(benchmark::State& state, Fn fn) {
  return over_corpus(state, shared_corpus(), fn);
}

}  // namespace kf_bench::redact_corpus
