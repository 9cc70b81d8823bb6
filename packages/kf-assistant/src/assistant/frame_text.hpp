#pragma once
// The text of an outgoing frame: compact JSON, as util::json::dump writes it, built in
// pieces and joined once at its exact length. A string that doubles as it grows would
// hold up to twice a large frame's bytes, and giving that room back would copy it again.

#include <string>

#include <nlohmann/json.hpp>

namespace kf_core::assistant::detail {

std::string frame_text(const nlohmann::json& value);

}  // namespace kf_core::assistant::detail
