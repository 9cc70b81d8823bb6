#pragma once
// Paths as lists of components.

#include <filesystem>
#include <string>
#include <vector>

namespace kf_path {

// The components of a path as text: the root directory as "/", "." and ".." as
// themselves, every other component with bytes that are not valid UTF-8 replaced by
// U+FFFD. Repeated separators give no empty components.
std::vector<std::string> normalized_components(const std::filesystem::path& path);

// The components of a path as the system's own bytes, in the same split as
// normalized_components.
std::vector<std::string> raw_components(const std::filesystem::path& path);

// True when the child lies at or below the ancestor. Components are compared byte for
// byte: on a file system that tells letter case apart, a case variant is another
// directory, and a lossy text form could make two different names look equal.
[[nodiscard]] bool is_descendant_or_equal(const std::filesystem::path& child, const std::filesystem::path& ancestor);

}  // namespace kf_path
