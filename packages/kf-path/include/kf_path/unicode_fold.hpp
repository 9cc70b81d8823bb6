#pragma once
// Character foldings that path confinement relies on.

#include <string>
#include <string_view>

namespace kf_path {

// Lower-cases the text character by character with the full Unicode lower-case mapping
// (no locale, no context rules; one character may become several). Bytes that are not
// valid UTF-8 are kept as they are.
std::string case_normalize_for_fs(std::string_view text);

// True when the NFKC form of the character alone differs from it and contains '.', '/'
// or '\' (a compatibility character that folds into a separator or a dot).
[[nodiscard]] bool folds_to_separator(char32_t cp);

}  // namespace kf_path
