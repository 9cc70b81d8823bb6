// Key generation of ML-KEM-768 and ML-DSA-65 (the work is the same for every seed up to
// the rejection sampling), on the path the library picks for this processor and on the
// portable reference path, and one Keccak-f[1600] permutation. Every benchmark reports
// the median and mean over 10 repetitions.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "ml_dsa65_backend.hpp"
#include "ml_kem768_backend.hpp"
#include "pq_crypto/keccak.hpp"
#include "pq_crypto/ml_dsa65.hpp"
#include "pq_crypto/ml_kem768.hpp"

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> seed_bytes(std::uint8_t start) {
  std::array<std::uint8_t, N> s;
  for (std::size_t i = 0; i < N; ++i) s[i] = static_cast<std::uint8_t>(start + 37 * i);
  return s;
}

void BM_KeccakF1600(benchmark::State& state) {
  pq_crypto::keccak::State s{};
  for (auto _ : state) {
    pq_crypto::keccak::permute(s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_KeccakF1600)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_MlKem768KeyGen(benchmark::State& state) {
  auto seed = seed_bytes<pq_crypto::ml_kem768::kSeedSize>(1);
  for (auto _ : state) {
    auto pair = pq_crypto::ml_kem768::generate(seed);
    benchmark::DoNotOptimize(pair.encapsulation_key.data());
    seed[0]++;
  }
}
BENCHMARK(BM_MlKem768KeyGen)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_MlDsa65KeyGen(benchmark::State& state) {
  auto xi = seed_bytes<pq_crypto::ml_dsa65::kSeedSize>(2);
  for (auto _ : state) {
    auto pair = pq_crypto::ml_dsa65::generate(xi);
    benchmark::DoNotOptimize(pair.public_key.data());
    xi[0]++;
  }
}
BENCHMARK(BM_MlDsa65KeyGen)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_MlKem768KeyGenPortable(benchmark::State& state) {
  auto seed = seed_bytes<pq_crypto::ml_kem768::kSeedSize>(1);
  for (auto _ : state) {
    auto pair = pq_crypto::ml_kem768::generate(seed, pq_crypto::Backend::Portable);
    benchmark::DoNotOptimize(pair.encapsulation_key.data());
    seed[0]++;
  }
}
BENCHMARK(BM_MlKem768KeyGenPortable)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_MlDsa65KeyGenPortable(benchmark::State& state) {
  auto xi = seed_bytes<pq_crypto::ml_dsa65::kSeedSize>(2);
  for (auto _ : state) {
    auto pair = pq_crypto::ml_dsa65::generate(xi, pq_crypto::Backend::Portable);
    benchmark::DoNotOptimize(pair.public_key.data());
    xi[0]++;
  }
}
BENCHMARK(BM_MlDsa65KeyGenPortable)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace
