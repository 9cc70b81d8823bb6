// 8 MiB through fs_read_range and fs_write_range, next to dd doing the same to the same
// file: `dd bs=64K` reading it to /dev/null, `dd bs=64K conv=fsync` writing it from a
// copy in the page cache. The file commands' times include hashing, Base64 and, for the
// write, reading the current content, the precondition, both fsyncs and the rename.
// The files live under the build directory, on a real disk rather than a tmpfs.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fs/commands.hpp"
#include "kf_core/util/base64.hpp"
#include "kf_path/confine.hpp"
#include "kf_test/temp_dir.hpp"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using namespace kelpforge_app_lib::fs::commands;

constexpr std::size_t kBytes = 8 * 1024 * 1024;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    auto v = rng();
    for (std::size_t j = 0; j < 8 && i + j < n; ++j) out[i + j] = static_cast<char>(v >> (8 * j));
  }
  return out;
}

// A paired root in a sandbox under the build directory holding "data.bin" (8 MiB) and
// "source.bin", dd's input for the write. Throws with the reason when it cannot be made.
struct Workspace {
  kf_test::TempDir dir{stdfs::path(KF_BINARY_DIR), "bench-fs"};
  const stdfs::path& root = dir.path();
  PairedRootState state;
  std::string content = random_bytes(kBytes, 1);

  Workspace() {
    dir.write("data.bin", content);
    dir.write("source.bin", content);
    auto root_text = kf_path::canonical_root_string(kf_path::os_fs_probe(), root);
    if (!root_text) throw std::runtime_error("cannot name the bench root: " + root_text.error().message());
    auto bound = bind_paired_root(state, PairingMetadata{root.string(), sha256_hex(*root_text), "bench"}, {});
    if (!bound) throw std::runtime_error("cannot bind the bench root: " + bound.error().message());
  }
};

// The workspace all benchmarks share, made on first use; nullptr, with the benchmark skipped
// and the reason given, when it cannot be made.
Workspace* workspace(benchmark::State& state) {
  struct Made {
    std::unique_ptr<Workspace> workspace;
    std::string failure;
  };
  static const Made made = [] {
    Made m;
    try {
      m.workspace = std::make_unique<Workspace>();
    } catch (const std::exception& e) {
      m.failure = e.what();
    }
    return m;
  }();
  if (!made.workspace) state.SkipWithError(made.failure.c_str());
  return made.workspace.get();
}

void run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::abort();
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void BM_fs_read_range_8MiB(benchmark::State& state) {
  Workspace* ws = workspace(state);
  if (ws == nullptr) return;
  auto& w = *ws;
  for (auto _ : state) {
    auto got = fs_read_range(w.state, "data.bin", ReadRange{0, kBytes});
    if (!got || got->total_size != kBytes) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_dd_read_8MiB(benchmark::State& state) {
  Workspace* ws = workspace(state);
  if (ws == nullptr) return;
  auto& w = *ws;
  std::string input = "if=" + (w.root / "data.bin").string();
  for (auto _ : state) run({"dd", input, "of=/dev/null", "bs=64K", "status=none"});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_fs_write_range_8MiB(benchmark::State& state) {
  Workspace* ws = workspace(state);
  if (ws == nullptr) return;
  auto& w = *ws;
  // Two contents taking turns, so that every write really changes the file.
  const std::string encoded[2] = {kf_core::util::base64_encode(random_bytes(kBytes, 2)),
                                  kf_core::util::base64_encode(w.content)};
  auto current = fs_read_range(w.state, "data.bin", ReadRange{0, 0});
  std::string if_match = current ? current->sha256 : std::string();
  std::size_t turn = 0;
  for (auto _ : state) {
    auto got = fs_write_range(w.state, "data.bin", WriteRange{0, kBytes, encoded[turn], if_match});
    if (!got) {
      state.SkipWithError(got.error().message().c_str());
      break;
    }
    if_match = got->new_sha256;
    turn ^= 1;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_dd_write_8MiB(benchmark::State& state) {
  Workspace* ws = workspace(state);
  if (ws == nullptr) return;
  auto& w = *ws;
  std::string input = "if=" + (w.root / "source.bin").string();
  std::string output = "of=" + (w.root / "dd-out.bin").string();
  for (auto _ : state) run({"dd", input, output, "bs=64K", "conv=fsync", "status=none"});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// What a read cannot go below: SHA-256 of the whole file and Base64 of the range, from
// memory, without any file access.
void BM_floor_sha256_base64_8MiB(benchmark::State& state) {
  Workspace* ws = workspace(state);
  if (ws == nullptr) return;
  auto& w = *ws;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sha256_hex(w.content));
    benchmark::DoNotOptimize(kf_core::util::base64_encode(w.content));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

}  // namespace

BENCHMARK(BM_floor_sha256_base64_8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fs_read_range_8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dd_read_8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fs_write_range_8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dd_write_8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
