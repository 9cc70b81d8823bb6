#pragma once
// A quick look at how deeply a JSON text nests, before anything recursive touches it.

#include <cstddef>
#include <string_view>

namespace kf_core::assistant::detail {

// True when arrays and objects nest deeper than max_depth anywhere in the text. Brackets
// inside strings do not count; the text need not be valid JSON.
bool json_nesting_exceeds(std::string_view text, std::size_t max_depth);

}  // namespace kf_core::assistant::detail
