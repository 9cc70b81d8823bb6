#pragma once
// The checks every relative path from the page passes before it is used.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "kf_path/violation.hpp"

namespace kf_path {

inline constexpr std::size_t kMaxComponentBytes = 255;
inline constexpr std::size_t kMaxRelPathBytes = 1024;

// Checks a relative path and returns its NFC form. Components may only hold ASCII
// letters, digits, space, '-', '.' and '_'; the escape forms (parent components,
// absolute, drive and UNC forms, backslashes, control characters, percent-encoding,
// compatibility characters that fold into separators or dots, device names) are refused.
// A violation from here never carries a segment or a detail.
std::expected<std::string, ConfinementViolation> canonicalize_rel_path(std::string_view rel_path);

}  // namespace kf_path
