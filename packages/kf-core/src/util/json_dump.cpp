#include "kf_core/util/json.hpp"

namespace kf_core::util::json {

namespace {

// With the replacing error handler nlohmann writes U+FFFD for invalid UTF-8 instead of
// throwing, so text that came from outside can always be written back.
template <class J>
std::string dump_with(const J& v, int indent) {
  return v.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::string dump(const Value& v) { return dump_with(v, -1); }
std::string dump(const OrderedValue& v) { return dump_with(v, -1); }
std::string dump_pretty(const Value& v, int indent) { return dump_with(v, indent < 0 ? 0 : indent); }
std::string dump_pretty(const OrderedValue& v, int indent) { return dump_with(v, indent < 0 ? 0 : indent); }

}  // namespace kf_core::util::json
