#pragma once
// JSON number tokens read straight from text, as nlohmann's parser reads them: the one
// grammar for the readers built by hand that must accept exactly what that parser accepts.

#include <cstddef>
#include <string_view>

namespace kf_core::util::json {

// The length of the number that starts `text`:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, and finite as a double (an overflow is
// refused; an underflow reads as zero and passes). Zero when no such number starts there.
// What follows the number is not looked at: "01" gives 1, the "0".
std::size_t number_token_length(std::string_view text);

// Whether all of `text` is the beginning of a number token, or a whole one, by the grammar
// alone ("-", "1.", "1e+", "12", "1e400"): what a text cut within a number ends with.
[[nodiscard]] bool begins_number_token(std::string_view text);

}  // namespace kf_core::util::json
