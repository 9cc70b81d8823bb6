/*
 * Splits paths into components and uses them to test containment. One splitter works on the native
 * bytes, and the text form only repairs its output, so both lists match position by position.
 */
#include "kf_path/components.hpp"

#include <algorithm>

#include "kf_core/util/utf8.hpp"
#include "normalize.hpp"

namespace kf_path {

std::vector<std::string> raw_components(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> out;
  std::size_t pos = 0;
  if (!text.empty() && text.front() == '/') {
    out.emplace_back("/");
    pos = 1;
  }
  while (pos < text.size()) {
    std::size_t slash = text.find('/', pos);
    std::size_t end = slash == std::string::npos ? text.size() : slash;
    // Skips empty pieces: "/a//b/" gives "/", "a", "b".
    if (end > pos) out.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::vector<std::string> normalized_components(const std::filesystem::path& path) {
  std::vector<std::string> out = raw_components(path);
  for (auto& component : out) component = kf_core::util::to_valid_utf8(component);
  return out;
}

bool is_descendant_or_equal(const std::filesystem::path& child, const std::filesystem::path& ancestor) {
  auto c = raw_components(child);
  auto a = raw_components(ancestor);
  // Also keeps std::equal within the child's list. Whole components are compared, so "/a/bc" is
  // not below "/a/b".
  if (c.size() < a.size()) return false;
  return std::equal(a.begin(), a.end(), c.begin());
}

}  // namespace kf_path
