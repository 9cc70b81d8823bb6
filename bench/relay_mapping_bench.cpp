// The relay's whole per-line work: map_cli_line (normalising, mapping and redacting every
// emitted string) over a corpus of CLI tool output, next to the plain every-rule redactor
// run once over each raw line; then hostile 1 MiB lines through map_cli_line next to a
// plain line of the same size. Targets: map_cli_line at least 4 times the plain redactor's
// throughput; every hostile line within 100 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "kelpforge_pty_core/redact/reference.hpp"
#include "kf_core/assistant/mapping.hpp"
#include "corpus_run.hpp"

namespace {

namespace mapping = kf_core::assistant::mapping;
namespace redact = kelpforge_pty_core::redact;

using kf_bench::redact_corpus::over_corpus;

void BM_relay_map_cli_line(benchmark::State& state) {
  std::uint64_t counter = 0;
  mapping::StreamState stream;
  over_corpus(state, [&](const std::string& l) {
    return mapping::map_cli_line(mapping::AgentKind::Claude, l, counter, stream).size();
  });
}
void BM_plain_every_rule_raw_line(benchmark::State& state) {
  over_corpus(state, [](const std::string& l) { return redact::redact_line_every_rule(l).hits.size(); });
}

BENCHMARK(BM_relay_map_cli_line)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_every_rule_raw_line)->Unit(benchmark::kMillisecond);

// A line's first mapping in the process is timed apart (cold_ms): its memory is new to the
// process then, and on a machine where a first touch of a page is slow that, not the
// mapping, can be most of it. The timed iterations follow that first mapping.
void register_hostile() {
  static const auto lines = kf_bench::redact_corpus::hostile_mapping();
  for (const auto& [name, text] : lines) {
    const std::string* line = &text;
    auto cold_ms = std::make_shared<double>(-1);
    benchmark::RegisterBenchmark(("BM_hostile_map_cli_line/" + name).c_str(),
                                 [line, cold_ms](benchmark::State& state) {
                                   const auto map_once = [line] {
                                     std::uint64_t counter = 0;
                                     mapping::StreamState stream;
                                     return mapping::map_cli_line(mapping::AgentKind::Claude, *line, counter, stream).size();
                                   };
                                   const auto start = std::chrono::steady_clock::now();
                                   std::size_t events = map_once();
                                   if (*cold_ms < 0) {
                                     *cold_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                                   }
                                   for (auto _ : state) events = map_once();
                                   state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line->size()));
                                   state.counters["events"] = static_cast<double>(events);
                                   state.counters["cold_ms"] = *cold_ms;
                                 })
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_hostile();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
