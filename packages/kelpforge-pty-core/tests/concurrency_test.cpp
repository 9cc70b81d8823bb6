// The pattern sets are shared by all threads and built once; each thread matches with
// its own scratch state, so concurrent callers get exactly the single-threaded results.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelpforge_pty_core/redact/redact.hpp"
#include "random_lines.hpp"

namespace {

using kelpforge_pty_core::redact::Redacted;
using kelpforge_pty_core::redact::redact_line;

TEST(Concurrency, ThreadsShareThePatternsAndAgree) {
  std::mt19937_64 rng(99);
  std::vector<std::string> lines;
  for (int i = 0; i < 2000; ++i) lines.push_back(kelpforge_pty_core::testing::random_line(rng));

  // First use happens on the worker threads at once, so the one-time build is contended.
  constexpr int kThreads = 4;
  std::vector<std::vector<Redacted>> results(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (const std::string& line : lines) results[t].push_back(redact_line(line));
    });
  }
  for (auto& w : workers) w.join();

  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Redacted alone = redact_line(lines[i]);
    for (int t = 0; t < kThreads; ++t) ASSERT_EQ(results[t][i], alone) << lines[i];
  }
}

}  // namespace
