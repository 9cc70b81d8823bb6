#pragma once
// A JSON object line that the reader cut at its line limit no longer parses. What it held
// up to the cut is still read here, so that it is mapped as the object it was (its role
// kept, its strings decoded) instead of going out as raw JSON text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kf_core::assistant::detail {

// Both written as compact JSON, in the order the text gives them (a member given twice
// stays twice, and reads with its last value), every string, number and key as
// util::json::dump writes it: no tree is built, and a line of many small values costs
// about its own length.
struct CutObject {
  // The object as far as the text goes, every array and object left open closed at the
  // cut, a string that the cut split kept up to the cut.
  std::string value;
  // The same without the string that the cut split: only what stands whole. Of that only
  // the object's members and the members of the objects it holds directly are written
  // (where a line's type and role stand); arrays and objects deeper down stand there empty.
  std::string whole;
};

// None when the text is no JSON object that merely ends too early, or nests deeper than
// max_depth.
std::optional<CutObject> read_cut_object(std::string_view text, std::size_t max_depth);

}  // namespace kf_core::assistant::detail
