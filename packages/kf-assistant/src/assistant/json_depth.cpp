#include "assistant/json_depth.hpp"

#include <cstring>

namespace kf_core::assistant::detail {

namespace {

// The closing quote of the string whose opening quote stands at `open`: the first quote
// behind an even run of reverse solidi; npos when the string does not end.
std::size_t string_end(std::string_view text, std::size_t open) {
  std::size_t from = open + 1;
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, '"', text.size() - from);
    if (hit == nullptr) return std::string_view::npos;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    std::size_t run = 0;
    while (quote - run > open + 1 && text[quote - 1 - run] == '\\') ++run;
    if (run % 2 == 0) return quote;
    from = quote + 1;
  }
  return std::string_view::npos;
}

}  // namespace

bool json_nesting_exceeds(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        // Strings are most of a line: skipped whole.
        i = string_end(text, i);
        if (i == std::string_view::npos) return false;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace kf_core::assistant::detail
