#pragma once
// The file-system plug-in: its "plugin:fs|..." commands work inside a path scope made of the
// global "fs" scope of the permission table and a run-time folder that the application sets
// (the paired workspace). See fs/path_scope.hpp for the rules a path must pass. A path that
// passes is then reached from the file-system root through directory descriptors, one
// component at a time and never through a link, so nothing swapped in after the check can
// lead a command outside the scope.

#include <expected>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "kf_core/util/atomic_file.hpp"
#include "kf_webview/plugin.hpp"
#include "kf_webview/plugins/fs/path_scope.hpp"

namespace kf_webview::plugins {

// The plug-in's run-time folder, registered in the state registry at set-up.
class FsScope {
 public:
  // Allows the folder (and, when recursive, everything below it; otherwise its direct
  // children) in place of the folder allowed before: one paired folder at a time. The folder
  // must be absolute and without "..".
  std::expected<void, Error> allow_directory(const std::filesystem::path& dir, bool recursive);
  // Whether a path passes the run-time folder alone (as given and in canonical form).
  [[nodiscard]] bool is_allowed(const std::filesystem::path& path) const;
  // The run-time entries, beside the global scope.
  std::vector<fs::PathEntry> entries() const;

 private:
  mutable std::mutex mutex_;  // guards entries_
  std::vector<fs::PathEntry> entries_;
};

class FsPlugin final : public Plugin {
 public:
  FsPlugin() = default;
  // With the system calls through which whole-file writes reach the disk replaced, so that a
  // failure part-way (a full disk) can be shown to lose nothing.
  explicit FsPlugin(kf_core::util::AtomicWriteSyscalls write_syscalls) : write_syscalls_(std::move(write_syscalls)) {}

  std::string_view name() const override { return "fs"; }
  std::expected<SetupOutcome, Error> setup(AppHandle app, const kf_core::util::json::Value& config) override;

 private:
  kf_core::util::AtomicWriteSyscalls write_syscalls_ = kf_core::util::AtomicWriteSyscalls::system();
};

}  // namespace kf_webview::plugins
