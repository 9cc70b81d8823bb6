#pragma once
// The file-system plug-in: its "plugin:fs|..." commands work inside a directory scope (the
// global scope of its grants plus a run-time scope that the application widens).

#include <expected>
#include <filesystem>
#include <mutex>
#include <vector>

#include "kf_webview/plugin.hpp"

namespace kf_webview::plugins {

// The plug-in's run-time directory scope, registered in the state registry at set-up.
class FsScope {
 public:
  // Allows the directory (and, when recursive, everything below it). The directory must be
  // absolute.
  std::expected<void, Error> allow_directory(const std::filesystem::path& dir, bool recursive);
  // Whether a path lies within an allowed directory.
  bool is_allowed(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::filesystem::path dir;
    bool recursive = false;
  };
  mutable std::mutex mutex_;  // guards entries_
  std::vector<Entry> entries_;
};

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  std::expected<SetupOutcome, Error> setup(AppHandle app, const kf_core::util::json::Value& config) override;
};

}  // namespace kf_webview::plugins
