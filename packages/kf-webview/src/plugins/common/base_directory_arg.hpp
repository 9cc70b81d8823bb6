#pragma once
// A base directory named in a command's arguments (a number 1..23 or its name), resolved for
// the running application.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kf_core/util/json.hpp"
#include "kf_webview/invoke.hpp"

namespace kf_webview::plugins::args {

std::expected<std::filesystem::path, std::string> resolve_base_directory_arg(const Invoke& call, std::string_view key,
                                                                             const kf_core::util::json::Value& value);

}  // namespace kf_webview::plugins::args
