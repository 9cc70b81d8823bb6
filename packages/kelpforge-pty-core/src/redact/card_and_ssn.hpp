#pragma once
// The SSN and card passes over a working text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kelpforge_pty_core/redact/regex.hpp"

namespace kelpforge_pty_core::redact {

// The text with every issued-range SSN replaced, or nothing when none was found.
std::expected<std::optional<std::string>, ScanError> replace_ssns(std::string_view text);

// The text with every Luhn-valid card number replaced, or nothing when none was found.
std::expected<std::optional<std::string>, ScanError> replace_pans(std::string_view text);

}  // namespace kelpforge_pty_core::redact
