#pragma once
// A JSON object line that the reader cut at its line limit no longer parses. What it held
// up to the cut is still read here, so that it is mapped as the object it was (its role
// kept, its strings decoded) instead of going out as raw JSON text.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kf_core::assistant::detail {

struct CutObject {
  // The object as far as the text goes, every array and object left open closed at the
  // cut, a string that the cut split kept up to the cut.
  nlohmann::json value;
  // The same without the string that the cut split: only what stands whole.
  nlohmann::json whole;
};

// None when the text is no JSON object that merely ends too early, or nests deeper than
// max_depth.
std::optional<CutObject> read_cut_object(std::string_view text, std::size_t max_depth);

}  // namespace kf_core::assistant::detail
