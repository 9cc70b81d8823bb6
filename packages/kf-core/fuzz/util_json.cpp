// Strict JSON parsing and the typed readers on arbitrary bytes: no crash, no throw,
// and whatever parses writes back out and parses again to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kf_core/util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = kf_core::util::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = json::parse_strict(text, 32);
  const auto ordered = json::parse_strict_ordered(text, 32);
  if (value.has_value() != ordered.has_value()) std::abort();
  if (!value) return 0;
  (void)json::read_u32(*value);
  (void)json::read_i64(*value);
  (void)json::read_string(*value);
  (void)json::describe(*value);
  const auto again = json::parse_strict(json::dump(*value), 32);
  if (!again || *again != *value) std::abort();
  if (json::dump(*ordered).size() != json::dump(*value).size()) std::abort();
  return 0;
}
