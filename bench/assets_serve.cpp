// Serving the asset bundle to a web view: every entry of a synthetic bundle shaped like the
// platform's page (207 files, about 31 MB decoded, one 7.6 MB main script), each request
// decoding its file afresh as the asset protocol does.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kf_assets/asset_protocol.hpp"

namespace kf_bench_assets {
const kf_assets::AssetTable& synthetic_asset_table();
}  // namespace kf_bench_assets

namespace {

constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
    "font-src 'self' data:";

const kf_assets::AssetTable& table() { return kf_bench_assets::synthetic_asset_table(); }

// One iteration requests every entry once; the counters give the mean time per request.
void BM_ServeEveryEntry(benchmark::State& state) {
  std::vector<std::string> paths;
  for (const auto& e : table().entries()) paths.emplace_back(e.path);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& path : paths) {
      kf_assets::AssetResponse r = kf_assets::serve_asset(table(), path, kPolicy);
      if (r.status != 200) state.SkipWithError("a bundle entry was not served");
      bytes += r.body.size();
      benchmark::DoNotOptimize(r.body.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["requests"] = static_cast<double>(paths.size());
  state.counters["per_request"] = benchmark::Counter(static_cast<double>(state.iterations() * paths.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ServeEveryEntry)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServeOne(benchmark::State& state, std::string target) {
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    kf_assets::AssetResponse r = kf_assets::serve_asset(table(), target, kPolicy);
    bytes += r.body.size();
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK_CAPTURE(BM_ServeOne, main_script_7_6MB, std::string("/assets/index-main.js"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ServeOne, entry_document, std::string("/"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServeOne, client_route_fallback, std::string("/projects/42"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServeOne, woff2_font, std::string("/assets/font-0.woff2"))->Unit(benchmark::kMicrosecond);

// The index alone: one keyed hash, two divisions, one comparison.
void BM_LookupOnly(benchmark::State& state) {
  std::vector<std::string> paths;
  for (const auto& e : table().entries()) paths.emplace_back(e.path);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table().find(paths[i]));
    i = (i + 1) % paths.size();
  }
}
BENCHMARK(BM_LookupOnly);

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t stored = 0;
  std::uint64_t decoded = 0;
  for (const auto& e : table().entries()) {
    stored += e.data.size();
    if (auto content = table().get(e.path)) decoded += content->size();
  }
  std::printf("synthetic bundle: %zu entries, %llu bytes stored, %llu bytes decoded\n", table().entries().size(),
              static_cast<unsigned long long>(stored), static_cast<unsigned long long>(decoded));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
