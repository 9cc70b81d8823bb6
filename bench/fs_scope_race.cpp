// 12,000 file-system plug-in commands (1,500 rounds of eight) on names below a folder of the
// scope while another thread keeps exchanging that folder with a link to a folder outside
// (renameat2 RENAME_EXCHANGE): remove, rename at both ends, exists, lstat, stat and reads.
// The counters say how many requests ran and how many swaps happened; the run fails when
// anything outside was deleted, changed or moved into the scope, or an outside entry was
// described. The unit tests run the same race for 60 rounds.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kf_webview/plugins/fs.hpp"
#include "plugins/fs_scope_race.hpp"
#include "plugins/plugin_test_support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace kf_webview;
using namespace kf_webview::testing;

constexpr int kRounds = 1500;

const std::vector<std::string> kFsKeys = {"plugin:fs|exists", "plugin:fs|stat",   "plugin:fs|lstat",
                                          "plugin:fs|remove", "plugin:fs|rename", "plugin:fs|read_text_file"};

void BM_fs_scope_race_12000_requests(benchmark::State& state) {
  for (auto _ : state) {
    TempDir tmp(stdfs::path(KF_BINARY_DIR), "bench-fs-scope");
    XdgHome xdg(tmp.path());
    const auto config = tmp.path() / "config" / "test.example.app";
    const auto outside = tmp.path() / "outside";
    stdfs::create_directories(config);
    stdfs::create_directories(outside);
    RunningApp app;
    Builder builder;
    builder.plugin(std::make_unique<plugins::FsPlugin>());
    app.start(std::move(builder), gated_context(grant_main(kFsKeys, {}, {"$APPCONFIG", "$APPCONFIG/**"})));
    const auto tally = scope_race::run(config / "race", outside, kRounds, [&](const std::string& command, Json args) {
      return app.invoke("plugin:fs|" + command, std::move(args));
    });
    app.stop();
    state.counters["requests"] = tally.requests;
    state.counters["swaps"] = tally.swaps;
    state.counters["outside_described"] = tally.outside_described;
    state.counters["outside_changed"] = static_cast<double>(tally.outside_changed.size());
    state.counters["moved_in"] = static_cast<double>(tally.moved_in.size());
    if (!tally.clean()) state.SkipWithError("the commands reached outside the scope");
  }
}
BENCHMARK(BM_fs_scope_race_12000_requests)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
