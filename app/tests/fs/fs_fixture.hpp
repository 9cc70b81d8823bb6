#pragma once
// A workspace in a fresh temporary directory: "proj" is bound as the paired root,
// "outside" lies next to it and must never be reached.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "fs/commands.hpp"
#include "kf_core/util/base64.hpp"
#include "kf_path/confine.hpp"
#include "kf_test/sandboxed_test.hpp"

namespace kelpforge_app_lib::fs::testing {

namespace stdfs = std::filesystem;
using namespace kelpforge_app_lib::fs::commands;

inline const std::string kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

inline std::string fingerprint_of(const stdfs::path& dir) {
  return sha256_hex(kf_path::canonical_root_string(kf_path::os_fs_probe(), dir).value());
}

inline std::string b64(std::string_view bytes) { return kf_core::util::base64_encode(bytes); }

// The folders live in the test's own kf_test sandbox: when it cannot be made, the fixture's
// constructor throws before any state exists and GoogleTest fails that one test with the reason.
class Workspace : public kf_test::SandboxedTest {
 protected:
  Workspace() : kf_test::SandboxedTest("kf-fs"), base_(sandbox_path()) {
    sandbox().make_dir("proj");
    sandbox().make_dir("outside");
  }

  stdfs::path root() const { return base_ / "proj"; }
  stdfs::path outside() const { return base_ / "outside"; }

  void bind(const stdfs::path& dir = {}, const std::string& pairing_id = "pid-1") {
    stdfs::path target = dir.empty() ? root() : dir;
    auto bound = bind_paired_root(state_, PairingMetadata{target.string(), fingerprint_of(target), pairing_id},
                                  [this](const stdfs::path& p) -> std::expected<void, std::string> {
                                    scope_calls_.push_back(p);
                                    return {};
                                  });
    ASSERT_TRUE(bound.has_value()) << bound.error().message();
  }

  static void put(const stdfs::path& path, std::string_view content) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  static std::string get(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::expected<FsWriteResult, FsError> write(std::string_view rel, std::uint64_t offset, std::uint64_t old_length,
                                              std::string_view bytes, const std::string& if_match) {
    return fs_write_range(state_, rel, WriteRange{offset, old_length, b64(bytes), if_match});
  }

  // Every entry directly in a directory, for checking that nothing was left behind.
  static std::vector<std::string> names_in(const stdfs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const stdfs::path base_;  // the sandbox folder that holds "proj" and "outside"
  PairedRootState state_;
  std::vector<stdfs::path> scope_calls_;
};

}  // namespace kelpforge_app_lib::fs::testing
