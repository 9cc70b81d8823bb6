// Throughput of redact_line and normalize_line on realistic tool output, the same corpus
// through the plain redactors (every rule on every line; "once": one pass over the line as
// it is, without the further looks through hidden characters), and the time of each hostile
// 1 MiB line next to a plain one (plain_prose). Targets: redact_line >= 100 MB/s,
// normalize_line >= 50 MB/s, both at least 10 times the plain every-rule redactor; every
// hostile line within 100 ms, redacted or failed closed ("UNSCANNED" counter 1), and the
// colour-dense ones (sgr_every_few_chars, ls_color, jq_color) within 10 times plain_prose.

#include <benchmark/benchmark.h>

#include <string>

#include "kelpforge_pty_core/redact/redact.hpp"
#include "kelpforge_pty_core/redact/reference.hpp"
#include "kelpforge_pty_core/session_log/normalize_line.hpp"
#include "corpus_run.hpp"

namespace {

namespace redact = kelpforge_pty_core::redact;
namespace session_log = kelpforge_pty_core::session_log;

// Over the corpus, with the share of lines fn found something in.
template <class Fn>
void over_corpus(benchmark::State& state, Fn fn) {
  const std::size_t hits = kf_bench::redact_corpus::over_corpus(state, fn);
  state.counters["lines_with_hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_redact_line(benchmark::State& state) {
  over_corpus(state, [](const std::string& l) { return !redact::redact_line(l).hits.empty(); });
}
void BM_normalize_line(benchmark::State& state) {
  std::uint64_t seq = 0;
  over_corpus(state, [&](const std::string& l) {
    auto ev = session_log::normalize_line(0, l, "agent-relay", seq++);
    return ev && !ev->tags.empty();
  });
}
void BM_plain_every_rule(benchmark::State& state) {
  over_corpus(state, [](const std::string& l) { return !redact::redact_line_every_rule(l).hits.empty(); });
}
void BM_plain_every_rule_once(benchmark::State& state) {
  over_corpus(state, [](const std::string& l) { return !redact::redact_line_every_rule_once(l).hits.empty(); });
}
void BM_plain_reference_patterns(benchmark::State& state) {
  over_corpus(state, [](const std::string& l) { return !redact::redact_line_reference(l).hits.empty(); });
}

BENCHMARK(BM_redact_line)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_normalize_line)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_every_rule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_every_rule_once)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_reference_patterns)->Unit(benchmark::kMillisecond);

void register_adversarial() {
  static const auto lines = kf_bench::redact_corpus::adversarial();
  for (const auto& [name, text] : lines) {
    const std::string* line = &text;
    benchmark::RegisterBenchmark(("BM_hostile_redact_line/" + name).c_str(),
                                 [line](benchmark::State& state) {
                                   bool unscanned = false;
                                   for (auto _ : state) {
                                     const auto r = redact::redact_line(*line);
                                     unscanned = !r.hits.empty() && r.hits.front() == redact::kUnscannedHit;
                                     benchmark::DoNotOptimize(r);
                                   }
                                   state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line->size()));
                                   state.counters["UNSCANNED"] = unscanned ? 1 : 0;
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_hostile_normalize_line/" + name).c_str(),
                                 [line](benchmark::State& state) {
                                   for (auto _ : state)
                                     benchmark::DoNotOptimize(session_log::normalize_line(0, *line, "agent-relay", 0));
                                   state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line->size()));
                                 })
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_adversarial();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
