#pragma once
// The path argument of a file-system command, checked against the scope.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kf_webview/invoke.hpp"

namespace kf_webview::plugins {
class FsScope;
}

namespace kf_webview::plugins::fs {

// A path argument after the scope check: its canonical form (for operations that follow
// links) and the form with only its folder resolved (for operations on the entry itself).
// Both are reached through the descriptor walk (walked_path.hpp), never reopened by name.
struct Target {
  std::filesystem::path canonical;
  std::filesystem::path entry;
};

// The call's argument `key`, joined to the base directory its option `base_key` names (if
// any), checked against the granted scopes and the runtime scope; the refusal text otherwise.
std::expected<Target, std::string> resolve_target(const Invoke& call, const FsScope& runtime, std::string_view key,
                                                  std::string_view base_key);

}  // namespace kf_webview::plugins::fs
