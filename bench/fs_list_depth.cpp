// A recursive fs_list of a chain of folders against one of a flat tree with as many folders:
// both list the same number of entries, so a listing that costs what it lists takes about as
// long for either, and the counter "deep_over_flat" stays near 1 whatever the depth.
// The trees live under the build directory, on a real disk rather than a tmpfs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "fs/commands.hpp"
#include "kf_path/confine.hpp"
#include "kf_test/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace kelpforge_app_lib::fs::commands;

// A paired root holding "chain" (`folders` nested folders "d") and "flat" (`folders` folders
// side by side). Throws with the reason when it cannot be made.
struct Trees {
  kf_test::TempDir dir{stdfs::path(KF_BINARY_DIR), "bench-fs-list"};
  PairedRootState state;

  explicit Trees(int folders) {
    stdfs::create_directories(dir.path() / "chain");
    stdfs::create_directories(dir.path() / "flat");
    int fd = ::open((dir.path() / "chain").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int depth = 0; depth < folders && fd >= 0; ++depth) {
      const int next = ::mkdirat(fd, "d", 0755) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
      ::close(fd);
      fd = next;
    }
    if (fd < 0) throw std::runtime_error("cannot make the chain");
    ::close(fd);
    for (int i = 0; i < folders; ++i) stdfs::create_directory(dir.path() / "flat" / ("d" + std::to_string(i)));
    auto root_text = kf_path::canonical_root_string(kf_path::os_fs_probe(), dir.path());
    if (!root_text) throw std::runtime_error("cannot name the bench root: " + root_text.error().message());
    auto bound = bind_paired_root(state, PairingMetadata{dir.path().string(), sha256_hex(*root_text), "bench"}, {});
    if (!bound) throw std::runtime_error("cannot bind the bench root: " + bound.error().message());
  }
};

// The trees for a number of folders, made on first use; nullptr, with the benchmark skipped
// and the reason given, when they cannot be made.
Trees* trees(benchmark::State& state, int folders) {
  static std::map<int, std::unique_ptr<Trees>> made;
  auto& slot = made[folders];
  if (!slot) {
    try {
      slot = std::make_unique<Trees>(folders);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return nullptr;
    }
  }
  return slot.get();
}

// Seconds one recursive listing takes; nullopt when it fails or lists other than `entries`.
std::optional<double> list_seconds(const PairedRootState& state, const std::string& rel, std::size_t entries) {
  const auto start = std::chrono::steady_clock::now();
  auto got = fs_list(state, rel, ListOpts{true, std::nullopt});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!got || got->entries.size() != entries) return std::nullopt;
  return took.count();
}

void BM_fs_list_deep_over_flat(benchmark::State& state) {
  const int folders = static_cast<int>(state.range(0));
  Trees* t = trees(state, folders);
  if (t == nullptr) return;
  // Below "chain/d" the relative paths grow by "/d" a level; past 1024 bytes nothing is listed.
  const auto chain_entries = static_cast<std::size_t>(std::min(folders - 1, (1024 - 7) / 2));
  double chain = 0;
  double flat = 0;
  for (auto _ : state) {
    auto deep = list_seconds(t->state, "chain/d", chain_entries);
    auto wide = list_seconds(t->state, "flat", static_cast<std::size_t>(folders));
    if (!deep || !wide) {
      state.SkipWithError("listing failed");
      return;
    }
    chain += *deep;
    flat += *wide;
  }
  state.counters["chain_ms"] = benchmark::Counter(chain * 1000, benchmark::Counter::kAvgIterations);
  state.counters["flat_ms"] = benchmark::Counter(flat * 1000, benchmark::Counter::kAvgIterations);
  state.counters["deep_over_flat"] = chain / flat;
}

}  // namespace

BENCHMARK(BM_fs_list_deep_over_flat)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
