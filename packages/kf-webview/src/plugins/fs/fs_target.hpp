#pragma once
// The path argument of a file-system command, checked against the scope.

#include <expected>
#include <string>
#include <string_view>

#include "kf_webview/invoke.hpp"
#include "plugins/fs/walked_path.hpp"

namespace kf_webview::plugins {
class FsScope;
}

namespace kf_webview::plugins::fs {

// The call's argument `key`, joined to the base directory its option `base_key` names (if
// any), walked once and checked against the granted scopes and the runtime scope: the walk,
// whose entry (for operations on the entry itself) and target (for operations that follow
// links) the command acts on; the refusal text otherwise.
std::expected<WalkedPath, std::string> resolve_target(const Invoke& call, const FsScope& runtime, std::string_view key,
                                                      std::string_view base_key);

}  // namespace kf_webview::plugins::fs
