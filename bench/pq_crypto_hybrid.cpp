// The two hybrid key pairs of the device identity, with their draws from the OS.

#include <benchmark/benchmark.h>

#include "kelpforge_rdp_crypto/suites/kem_x25519_mlkem768.hpp"
#include "kelpforge_rdp_crypto/suites/sig_ed25519_mldsa65.hpp"

namespace {

using kelpforge_rdp_crypto::suites::kem_x25519_mlkem768::X25519MlKem768Kem;
using kelpforge_rdp_crypto::suites::sig_ed25519_mldsa65::Ed25519MlDsa65Sig;

// keypair() takes no seed, so each pass works on fresh random input, and the timed span covers
// drawing it, deriving both halves and destroying the previous result's storage.
void BM_HybridKemKeyPair(benchmark::State& state) {
  for (auto _ : state) {
    auto pair = X25519MlKem768Kem::keypair();
    if (!pair) state.SkipWithError("key generation failed");
    // Makes the result count as used, so the compiler can't drop the work that produced it.
    benchmark::DoNotOptimize(pair);
  }
}
BENCHMARK(BM_HybridKemKeyPair)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_HybridSigKeyPair(benchmark::State& state) {
  for (auto _ : state) {
    auto pair = Ed25519MlDsa65Sig::keypair();
    if (!pair) state.SkipWithError("key generation failed");
    benchmark::DoNotOptimize(pair);
  }
}
// Ten repetitions are run but only their aggregates printed, which evens out the spread between
// random inputs.
BENCHMARK(BM_HybridSigKeyPair)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// Both pairs, as the device identity is created.
void BM_HybridIdentityKeyPairs(benchmark::State& state) {
  // The pairs are made one after the other on this thread, so expect roughly the sum of the two
  // benchmarks above.
  for (auto _ : state) {
    auto kem = X25519MlKem768Kem::keypair();
    auto sig = Ed25519MlDsa65Sig::keypair();
    if (!kem || !sig) state.SkipWithError("key generation failed");
    benchmark::DoNotOptimize(kem);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_HybridIdentityKeyPairs)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace
