// Any byte string either fails the relative-path checks or comes back as a path made of
// allowed characters only, with no empty, "." or ".." component.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kf_path/rel_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto got = kf_path::canonicalize_rel_path(in);
  if (!got) {
    if (got.error().segment || got.error().detail) std::abort();
    return 0;
  }
  const std::string& out = *got;
  if (out.empty() || out.size() > kf_path::kMaxRelPathBytes || out.front() == '/') std::abort();
  for (char c : out) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
              c == '.' || c == '_' || c == '/';
    if (!ok) std::abort();
  }
  std::size_t start = 0;
  while (start <= out.size()) {
    std::size_t slash = out.find('/', start);
    std::string_view part = std::string_view(out).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") std::abort();
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return 0;
}
