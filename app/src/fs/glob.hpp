#pragma once
// The listing filter: a name, a prefix or a suffix.

#include <string_view>

namespace kelpforge_app_lib::fs::commands {

// Byte for byte and case-sensitive: "" matches nothing, "*" everything, "*x" names ending
// in "x", "x*" names starting with "x", anything else only the name itself. Only the
// first or last '*' is special.
[[nodiscard]] bool glob_matches(std::string_view glob, std::string_view name);

}  // namespace kelpforge_app_lib::fs::commands
