#pragma once
// Reading the members of one harness request: each reader answers the value or the text that
// says what is wrong with it.

#include <expected>
#include <optional>
#include <string>

#include "kf_core/util/json.hpp"
#include "kf_webview/invoke.hpp"

namespace kelpforge_headless {

// A string member; fallback when it is absent, else "missing \"<key>\"".
std::expected<std::string, std::string> string_member(const kf_core::util::json::Value& request, const char* key,
                                                      std::optional<std::string> fallback = std::nullopt);

// The sender of an invoke: "origin" ("local" when absent, or "remote:<page URL>") and
// "top_frame" (true when absent).
std::expected<kf_webview::Origin, std::string> read_origin(const kf_core::util::json::Value& request);

// The payload of an invoke: the bytes of "bytes_b64", else "args", else an empty object.
std::expected<kf_webview::Payload, std::string> read_payload(const kf_core::util::json::Value& request);

}  // namespace kelpforge_headless
