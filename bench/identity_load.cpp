// Costs of the device identity store on one call of a remote-desktop command.

#include <exception>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "kelpforge_rdp_session/identity/fallback_file.hpp"
#include "kelpforge_rdp_session/identity/local_identity.hpp"
#include "kf_test/temp_dir.hpp"

namespace {

using namespace kelpforge_rdp_session::identity;

const std::string kAccount = "pq-identity-v1:ai.kelpforge.app";

// The fallback file's settings with its data folder in a sandbox of its own.
struct Scratch {
  kf_test::TempDir dir{"kf-bench-identity"};
  FallbackFileSettings fallback() const {
    FallbackFileSettings settings;
    settings.data_dir = dir.path();
    settings.machine_id = []() -> std::expected<std::string, std::string> {
      return std::string("00112233-4455-6677-8899-AABBCCDDEEFF");
    };
    return settings;
  }
};

// A fresh scratch folder; nullptr, with the benchmark skipped and the reason given, when the
// sandbox cannot be made.
std::unique_ptr<Scratch> make_scratch(benchmark::State& state) {
  try {
    return std::make_unique<Scratch>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
}

PersistedIdentity sample_record() {
  auto live = mint_fresh();
  return PersistedIdentity::from_live(live->current, live->chain, live->kem_sk, live->sig_sk);
}

void BM_DeriveFallbackKey(benchmark::State& state) {
  const auto scratch = make_scratch(state);
  if (!scratch) return;
  const auto settings = scratch->fallback();
  for (auto _ : state) benchmark::DoNotOptimize(derive_fallback_key(settings));
}
BENCHMARK(BM_DeriveFallbackKey)->Unit(benchmark::kMillisecond);

void BM_SaveToFile(benchmark::State& state) {
  const auto scratch = make_scratch(state);
  if (!scratch) return;
  const auto settings = scratch->fallback();
  const auto record = sample_record();
  for (auto _ : state) benchmark::DoNotOptimize(save_to_file(settings, kAccount, record));
}
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond);

void BM_LoadFromFile(benchmark::State& state) {
  const auto scratch = make_scratch(state);
  if (!scratch) return;
  const auto settings = scratch->fallback();
  (void)save_to_file(settings, kAccount, sample_record());
  for (auto _ : state) benchmark::DoNotOptimize(load_from_file(settings, kAccount));
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);

void BM_MintFresh(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(mint_fresh());
}
BENCHMARK(BM_MintFresh)->Unit(benchmark::kMillisecond);

// A later call: the record is in the Keychain (memory here), restored and stored back.
void BM_LoadOrGenerateRestore(benchmark::State& state) {
  const auto scratch = make_scratch(state);
  if (!scratch) return;
  AccountGuards guards;
  std::shared_ptr<kf_platform::SecretStore> keychain = kf_platform::make_memory_secret_store();
  IdentityStorage storage;
  storage.keychain = [keychain]()
      -> std::expected<std::shared_ptr<kf_platform::SecretStore>, kf_platform::SecretStoreError> { return keychain; };
  storage.fallback = scratch->fallback();
  storage.guards = &guards;
  (void)LocalIdentity::load_or_generate("ai.kelpforge.app", storage);
  for (auto _ : state) benchmark::DoNotOptimize(LocalIdentity::load_or_generate("ai.kelpforge.app", storage));
}
BENCHMARK(BM_LoadOrGenerateRestore)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
