// Strict JSON parsing through nlohmann's SAX interface: the value is built here so that
// duplicate members and excessive nesting are refused while reading, before anything
// is stored twice or the stack of open containers grows without bound.

#include <type_traits>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "kf_core/util/json.hpp"

namespace kf_core::util::json {

namespace {

// nlohmann's parse errors read "[json.exception.parse_error.101] parse error at line 1,
// column 4: syntax error while parsing value - invalid literal; last read: 'tru'". Keep
// the description and drop the echo of the input ("last read"), which may be part of
// a secret.
std::string describe_parse_error(std::size_t position, const nlohmann::detail::exception& ex) {
  std::string_view what = ex.what();
  if (what.starts_with("[json.exception.out_of_range")) {
    return fmt::format("syntax error at byte {}: number out of range", position);
  }
  if (const auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  constexpr std::string_view kSyntaxPrefix = "syntax error ";
  if (what.starts_with(kSyntaxPrefix)) what.remove_prefix(kSyntaxPrefix.size());
  std::string description(what);
  if (const auto echo = what.find("; last read: "); echo != std::string_view::npos) {
    description = what.substr(0, echo);
    if (const auto expected = what.rfind("; expected "); expected != std::string_view::npos && expected > echo) {
      description += what.substr(expected);
    }
  }
  return fmt::format("syntax error at byte {}: {}", position, description);
}

template <class J>
class StrictBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return place(J(nullptr)) != nullptr; }
  bool boolean(bool value) { return place(J(value)) != nullptr; }
  bool number_integer(number_integer_t value) { return place(J(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return place(J(value)) != nullptr; }
  bool number_float(number_float_t value, const string_t& /*text*/) { return place(J(value)) != nullptr; }
  bool string(string_t& value) { return place(J(std::move(value))) != nullptr; }
  bool binary(binary_t& /*value*/) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t /*elements*/) { return open(J::value_t::object); }
  bool start_array(std::size_t /*elements*/) { return open(J::value_t::array); }

  bool key(string_t& name) {
    J& object = *open_.back().container;
    if constexpr (kOrdered) {
      // ordered_map looks keys up linearly; a hash set keeps large objects linear overall.
      if (!open_.back().keys.insert(name).second) return fail(fmt::format("duplicate field `{}`", name));
      auto& members = static_cast<typename J::object_t::Container&>(*object.template get_ptr<typename J::object_t*>());
      members.emplace_back(std::move(name), J());
      pending_member_ = &members.back().second;
    } else {
      auto [it, inserted] = object.template get_ptr<typename J::object_t*>()->emplace(std::move(name), J());
      if (!inserted) return fail(fmt::format("duplicate field `{}`", it->first));
      pending_member_ = &it->second;
    }
    return true;
  }

  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = describe_parse_error(position, ex);
    return false;
  }

  J take_result() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  static constexpr bool kOrdered = std::is_same_v<J, nlohmann::ordered_json>;

  struct OpenContainer {
    J* container;
    std::unordered_set<string_t> keys;  // used for ordered objects only
  };

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool open(typename J::value_t type) {
    if (open_.size() >= max_depth_) return fail(fmt::format("nesting deeper than {} levels", max_depth_));
    J* slot = place(J(type));
    if (slot == nullptr) return false;
    open_.push_back(OpenContainer{slot, {}});
    return true;
  }

  // Stores a finished value where the parser is: the root, the next array element or the
  // member whose key came last. Pointers to open containers stay valid because a parent
  // only grows while none of its children is open.
  J* place(J value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    J& parent = *open_.back().container;
    if (parent.is_array()) {
      auto& elements = *parent.template get_ptr<typename J::array_t*>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    J* slot = pending_member_;
    pending_member_ = nullptr;
    *slot = std::move(value);
    return slot;
  }

  std::size_t max_depth_;
  J root_;
  std::vector<OpenContainer> open_;
  J* pending_member_ = nullptr;
  std::string error_;
};

template <class J>
std::expected<J, std::string> parse_with(std::string_view text, std::size_t max_depth) {
  StrictBuilder<J> builder(max_depth);
  try {
    if (J::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, false)) {
      return builder.take_result();
    }
  } catch (const std::exception& ex) {
    return std::unexpected(std::string("invalid JSON: ") + ex.what());
  }
  if (builder.error().empty()) return std::unexpected(std::string("invalid JSON"));
  return std::unexpected(builder.error());
}

}  // namespace

std::expected<Value, std::string> parse_strict(std::string_view text, std::size_t max_depth) {
  return parse_with<Value>(text, max_depth);
}

std::expected<OrderedValue, std::string> parse_strict_ordered(std::string_view text, std::size_t max_depth) {
  return parse_with<OrderedValue>(text, max_depth);
}

}  // namespace kf_core::util::json
