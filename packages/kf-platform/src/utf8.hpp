#pragma once

#include <string_view>

namespace kf_platform::detail {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). NUL is allowed.
[[nodiscard]] bool is_utf8(std::string_view bytes) noexcept;

}  // namespace kf_platform::detail
