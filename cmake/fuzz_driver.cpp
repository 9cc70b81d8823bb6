// A small, bounded stand-in for libFuzzer's driver: feeds the target its seed files,
// then random and mutated inputs until the time is up. Any crash or sanitizer report
// fails the run; the input that caused it is written to ./fuzz-crash-<target>.bin first.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <csignal>
#include <string>
#include <vector>

// Runs the target in this process on one input after another: main feeds it the seeds and an empty
// input, then loops until the deadline over inputs that mutate derives from a pool or that are
// plain random bytes. run_one records each input before the call, so a signal handler can still
// reach it. No coverage guides the choice: the pool starts as the seeds and grows by inputs picked
// at random.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so a target that doesn't define it still links; the address is then null, which main tests
// before calling.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Global because a signal handler is passed only the signal number. It must be set before the
// target runs.
std::vector<std::uint8_t> current_input;

void run_one(const std::vector<std::uint8_t>& input) {
  current_input = input;
  // A copy of exactly the input's size, so reads past its end are caught by ASan.
  auto* buf = static_cast<std::uint8_t*>(std::malloc(input.empty() ? 1 : input.size()));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes. For
  // the same input malloc is asked for one byte, as malloc(0) may return null.
  if (!input.empty()) std::memcpy(buf, input.data(), input.size());
  LLVMFuzzerTestOneInput(buf, input.size());
  std::free(buf);
}

// An empty name or one that is no directory gives no seeds, and the run goes on without them.
// Subdirectories are not entered.
std::vector<std::vector<std::uint8_t>> read_seeds(const std::string& dir) {
  std::vector<std::vector<std::uint8_t>> seeds;
  std::error_code ec;
  if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return seeds;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

// Applies one to eight random edits in a row to its own copy, so the pool entry it came from stays
// unchanged. An edit that needs existing bytes does nothing on an empty input, while the inserting
// cases can still make it grow.
std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> in, std::mt19937_64& rng,
                                 const std::vector<std::vector<std::uint8_t>>& pool) {
  const int rounds = 1 + static_cast<int>(rng() % 8);
  for (int r = 0; r < rounds; ++r) {
    switch (rng() % 7) {
      case 0:  // flip a bit
        if (!in.empty()) in[rng() % in.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // set a random byte
        if (!in.empty()) in[rng() % in.size()] = static_cast<std::uint8_t>(rng());
        break;
      case 2:  // insert random bytes
        // Inserts 0 to 15 bytes, each at its own random place; the + 1 lets a byte land after the
        // last one.
        for (std::size_t n = rng() % 16; n > 0; --n)
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(in.empty() ? 0 : rng() % (in.size() + 1)),
                    static_cast<std::uint8_t>(rng()));
        break;
      case 3:  // erase a run
        if (!in.empty()) {
          std::size_t at = rng() % in.size();
          // The run is cut off at the end of the input: with 10 bytes, at = 7 and a drawn length
          // of 20, len is 3.
          std::size_t len = std::min<std::size_t>(in.size() - at, 1 + rng() % 32);
          in.erase(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + len));
        }
        break;
      case 4:  // duplicate a run
        // The size limit, 1 MiB, keeps repeated duplication from growing an input without bound.
        if (!in.empty() && in.size() < (1u << 20)) {
          std::size_t at = rng() % in.size();
          std::size_t len = std::min<std::size_t>(in.size() - at, 1 + rng() % 64);
          // The run is copied out first because vector::insert must not be given a range of the
          // vector it inserts into.
          std::vector<std::uint8_t> run(in.begin() + static_cast<std::ptrdiff_t>(at),
                                        in.begin() + static_cast<std::ptrdiff_t>(at + len));
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(rng() % (in.size() + 1)), run.begin(), run.end());
        }
        break;
      case 5:  // splice another seed in
        if (!pool.empty()) {
          const auto& other = pool[rng() % pool.size()];
          if (!other.empty()) {
            std::size_t at = rng() % other.size();
            std::size_t len = std::min<std::size_t>(other.size() - at, 1 + rng() % 64);
            // No copy is needed here, as other belongs to the pool and in is a separate vector.
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(in.empty() ? 0 : rng() % (in.size() + 1)),
                      other.begin() + static_cast<std::ptrdiff_t>(at),
                      other.begin() + static_cast<std::ptrdiff_t>(at + len));
          }
        }
        break;
      default:  // interesting values
        if (!in.empty()) {
          static constexpr std::uint8_t interesting[] = {0x00, 0xff, 0x7f, 0x80, '\r', '\n', '"', '\\', '%', '/', '.', 0xc3, 0xe2};
          // sizeof serves as the element count only because the elements are single bytes.
          in[rng() % in.size()] = interesting[rng() % sizeof interesting];
        }
        break;
    }
  }
  return in;
}

void write_crash(int) {
  std::FILE* f = std::fopen("fuzz-crash.bin", "wb");
  if (f) {
    std::fwrite(current_input.data(), 1, current_input.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::string seed_dir;
  std::uint64_t seed = std::random_device{}();
  // Flags are read in pairs, so an unknown flag is skipped with its value and a last flag without
  // a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (flag == "--seeds") seed_dir = argv[i + 1];
    else if (flag == "--rng-seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::signal(SIGSEGV, write_crash);
  std::signal(SIGABRT, write_crash);

  auto pool = read_seeds(seed_dir);
  for (const auto& s : pool) run_one(s);
  run_one({});

  std::mt19937_64 rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // The clock is read once per 64 inputs to keep its cost low, so a run can pass the deadline by
    // the rest of a batch.
    for (int batch = 0; batch < 64; ++batch, ++runs) {
      std::vector<std::uint8_t> input;
      // With a pool, about three in four inputs are mutations and the rest 0 to 511 random bytes;
      // without one, all are random.
      if (!pool.empty() && rng() % 4 != 0) {
        input = mutate(pool[rng() % pool.size()], rng, pool);
      } else {
        input.resize(rng() % 512);
        for (auto& b : input) b = static_cast<std::uint8_t>(rng());
      }
      run_one(input);
      // About one input in 64 joins the pool, so later mutations can build on earlier ones, until
      // it holds 4096. The move is allowed because run_one has finished with input.
      if (rng() % 64 == 0 && pool.size() < 4096) pool.push_back(std::move(input));
    }
  }
  // The count leaves out the seeds and the first empty input. The printed seed can be passed back
  // as --rng-seed to start the same random sequence.
  std::printf("fuzz: %llu inputs in %.0f s (rng seed %llu), no failure\n",
              static_cast<unsigned long long>(runs), seconds, static_cast<unsigned long long>(seed));
  return 0;
}
