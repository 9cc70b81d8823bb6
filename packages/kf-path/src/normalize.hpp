#pragma once
// Unicode normalisation forms of UTF-8 text.

#include <optional>
#include <string>
#include <string_view>

namespace kf_path::detail {

// NFC and NFKC (UAX #15) of UTF-8 text; nullopt when the text is not valid UTF-8.
[[nodiscard]] std::optional<std::string> to_nfc(std::string_view text);
[[nodiscard]] std::optional<std::string> to_nfkc(std::string_view text);

}  // namespace kf_path::detail
