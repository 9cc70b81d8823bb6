// Throughput of redact_line and normalize_line on realistic tool output, the same corpus
// through the plain redactors (every rule on every line; "once": one pass over the line as
// it is, without the further looks through hidden characters), and the time of each hostile
// 1 MiB line next to a plain one (plain_prose). Targets: redact_line >= 100 MB/s,
// normalize_line >= 50 MB/s, both at least 10 times the plain every-rule redactor; every
// hostile line within 100 ms, redacted or failed closed ("UNSCANNED" counter 1), and the
// colour-dense ones (sgr_every_few_chars, ls_color, jq_color) within 10 times plain_prose.
//
// Side by side on the realistic corpus and on the tool-like one (short lines as the tools
// print them, some in other scripts): redact_line beside RE2::Set detection over the same
// rules (nothing replaced; built only where RE2 is installed), asked which rules match and
// asked only whether any does. Target: redact_line at least as fast as either on both.
// What lines in other scripts cost over ASCII ones: the tool-like corpus beside its copy with
// every non-ASCII byte written as "x" (a figure to watch, no target).

#include <benchmark/benchmark.h>

#include <string>

#include "kelpforge_pty_core/redact/redact.hpp"
#include "kelpforge_pty_core/redact/reference.hpp"
#include "kelpforge_pty_core/session_log/normalize_line.hpp"
#include "corpus_run.hpp"
#ifdef KF_BENCH_HAVE_RE2
#include "redact_re2_set.hpp"
#endif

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
void BM_redact_line_tool_like(benchmark::State& state) {
  const std::size_t hits = kf_bench::redact_corpus::over_corpus(
      state, kf_bench::redact_corpus::shared_tool_like_corpus(),
      [](const std::string& l) { return !redact::redact_line(l).hits.empty(); });
  state.counters["lines_with_hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
void BM_redact_line_tool_like_ascii(benchmark::State& state) {
  const std::size_t hits = kf_bench::redact_corpus::over_corpus(
      state, kf_bench::redact_corpus::shared_ascii_tool_like_corpus(),
      [](const std::string& l) { return !redact::redact_line(l).hits.empty(); });
  state.counters["lines_with_hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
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

#ifdef KF_BENCH_HAVE_RE2
// Which rules match each line, as one RE2::Set pass ("lines_with_hits": lines where any does);
// with `any_rule`, only whether one does.
void re2_set_over(benchmark::State& state, const kf_bench::redact_corpus::Corpus& corpus, bool any_rule = false) {
  static const kf_bench::redact_re2::DetectionSet set;
  if (!set.usable()) {
    state.SkipWithError(set.error().c_str());
    return;
  }
  bool out_of_memory = false;
  const std::size_t hits = kf_bench::redact_corpus::over_corpus(state, corpus, [&](const std::string& l) {
    const int rules = any_rule ? set.any_rule(l) : set.matching_rules(l);
    out_of_memory = out_of_memory || rules < 0;
    return rules > 0;
  });
  if (out_of_memory) state.SkipWithError("the RE2 automaton ran out of memory");
  state.counters["lines_with_hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
void BM_re2_set_detect(benchmark::State& state) { re2_set_over(state, kf_bench::redact_corpus::shared_corpus()); }
void BM_re2_set_detect_tool_like(benchmark::State& state) {
  re2_set_over(state, kf_bench::redact_corpus::shared_tool_like_corpus());
}
void BM_re2_set_any(benchmark::State& state) { re2_set_over(state, kf_bench::redact_corpus::shared_corpus(), true); }
void BM_re2_set_any_tool_like(benchmark::State& state) {
  re2_set_over(state, kf_bench::redact_corpus::shared_tool_like_corpus(), true);
}
#endif

BENCHMARK(BM_redact_line)->Unit(benchmark::kMillisecond);
#ifdef KF_BENCH_HAVE_RE2
BENCHMARK(BM_re2_set_detect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_re2_set_any)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_redact_line_tool_like)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_redact_line_tool_like_ascii)->Unit(benchmark::kMillisecond);
#ifdef KF_BENCH_HAVE_RE2
BENCHMARK(BM_re2_set_detect_tool_like)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_re2_set_any_tool_like)->Unit(benchmark::kMillisecond);
#endif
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
