#pragma once
// A folder in the file-system scope and a link in the scope to a folder outside it change
// places without pause (renameat2 with RENAME_EXCHANGE, on a thread of its own) while the
// file-system commands run on names below that folder which exist only outside: remove (a
// file and a tree), rename (outside names as the source, and as the destination), exists,
// lstat, stat and read_text_file. Whatever the commands answer, nothing outside may change,
// nothing outside may move into the scope, and no outside entry may be described or read.
// Shared by the unit test (a short run) and bench_fs_scope_race (a long one).

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kf_core/util/json.hpp"
#include "kf_webview/invoke.hpp"

namespace kf_webview::testing::scope_race {

namespace stdfs = std::filesystem;
using Json = kf_core::util::json::Value;

// Sends "plugin:fs|<command>" with the arguments and returns the answer.
using FsCall = std::function<Answer(const std::string& command, Json args)>;

struct Tally {
  int requests = 0;
  int swaps = 0;
  int outside_described = 0;                // exists true, lstat, stat or a read of an outside-only name
  std::vector<std::string> outside_changed;  // outside entries gone, changed or added
  std::vector<std::string> moved_in;         // outside entries that arrived in the scope

  bool clean() const { return outside_described == 0 && outside_changed.empty() && moved_in.empty(); }
};

inline constexpr int kNames = 16;

inline std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put(const stdfs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// Every entry below the folder with the content of each file ("<dir>" for a folder).
inline std::map<std::string, std::string> snapshot(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    const auto rel = stdfs::relative(e.path(), dir).string();
    out[rel] = e.is_directory() ? std::string("<dir>") : slurp(e.path());
  }
  return out;
}

// `scope` lies inside the scope and `outside` outside it; both exist and are empty.
// `rounds` rounds of eight commands each.
inline Tally run(const stdfs::path& scope, const stdfs::path& outside, int rounds, const FsCall& call) {
  const auto inside = scope / "inside";
  const auto door = scope / "door";
  stdfs::create_directories(inside);
  put(inside / "own.txt", "own");
  stdfs::create_directory_symlink(outside, door);
  put(outside / "secret", "SECRET");
  for (int k = 0; k < kNames; ++k) {
    const auto n = std::to_string(k);
    put(outside / ("victim-" + n), "victim");
    stdfs::create_directories(outside / ("tree-" + n));
    put(outside / ("tree-" + n) / "leaf", "leaf");
    put(outside / ("loot-" + n), "loot");
  }
  const auto before = snapshot(outside);

  Tally tally;
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, inside.c_str(), AT_FDCWD, door.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
    // Leave the folder under its own name.
    if (swaps.load() % 2 != 0) ::renameat2(AT_FDCWD, inside.c_str(), AT_FDCWD, door.c_str(), RENAME_EXCHANGE);
  });

  const auto below = [&](const std::string& name) { return (inside / name).string(); };
  const auto send = [&](const std::string& command, Json args) {
    ++tally.requests;
    return call(command, std::move(args));
  };
  for (int i = 0; i < rounds; ++i) {
    const auto n = std::to_string(i % kNames);
    (void)send("remove", {{"path", below("victim-" + n)}});
    (void)send("remove", {{"path", below("tree-" + n)}, {"options", {{"recursive", true}}}});
    (void)send("rename", {{"oldPath", below("loot-" + n)}, {"newPath", (scope / ("taken-" + n)).string()}});
    const auto plant = scope / ("plant-" + n);
    if (!stdfs::exists(plant)) put(plant, "plant");
    (void)send("rename", {{"oldPath", plant.string()}, {"newPath", below("plant-" + n)}});

    const auto exists = send("exists", {{"path", below("secret")}});
    if (exists.ok && exists.json == "true") ++tally.outside_described;
    for (const char* command : {"lstat", "stat", "read_text_file"}) {
      if (send(command, {{"path", below("secret")}}).ok) ++tally.outside_described;
    }
  }
  stop = true;
  swapper.join();
  tally.swaps = swaps.load();

  const auto after = snapshot(outside);
  for (const auto& [name, content] : before) {
    const auto now = after.find(name);
    if (now == after.end() || now->second != content) tally.outside_changed.push_back(name);
  }
  for (const auto& [name, content] : after) {
    if (!before.contains(name)) tally.outside_changed.push_back(name);
  }
  for (const auto& e : stdfs::recursive_directory_iterator(scope, stdfs::directory_options::none)) {
    const auto name = e.path().filename().string();
    if (name.starts_with("taken-") || name.starts_with("victim-") || name.starts_with("tree-") || name == "secret")
      tally.moved_in.push_back(stdfs::relative(e.path(), scope).string());
  }
  return tally;
}

}  // namespace kf_webview::testing::scope_race
