#pragma once
// A JSON object line that the reader cut at its line limit no longer parses. What it held
// up to the cut is still read here, so that it is mapped as the object it was (its role
// kept, its strings decoded) instead of going out as raw JSON text.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kf_core::assistant::detail {

// The object as far as the text goes, every array and object left open closed at the cut;
// a string that the cut split is kept up to the cut when `keep_split_string`, else left
// out with a number cut short. None when the text is no JSON object that merely ends too
// early, or nests deeper than max_depth.
std::optional<nlohmann::json> read_cut_object(std::string_view text, std::size_t max_depth, bool keep_split_string);

}  // namespace kf_core::assistant::detail
