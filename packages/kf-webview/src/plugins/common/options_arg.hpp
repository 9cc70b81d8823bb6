#pragma once
// The plug-ins' argument helpers: the framework's one argument reader, plus the optional
// "options" object that several plug-in commands take.

#include <expected>
#include <string>
#include <string_view>

#include "kf_webview/command_args.hpp"

namespace kf_webview::plugins::args {

using namespace kf_webview::args;

// A boolean member of the optional object member "options"; absent means fallback.
std::expected<bool, std::string> read_option_bool(const Invoke& call, std::string_view key, bool fallback);
// The optional object member "options" (nothing when absent or null).
std::expected<const Json*, std::string> read_options(const Invoke& call);

}  // namespace kf_webview::plugins::args
