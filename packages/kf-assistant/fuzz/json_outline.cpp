// The mapping's reading of a line's JSON, without building it, against nlohmann's parser:
// the same inputs are JSON (or no JSON), and every member and element of what is JSON reads
// as nlohmann builds it (a member given twice with its last value, keys compared decoded).
// What is JSON, written out redacted as a tool's input is, is the text of the redacted tree.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "assistant/json_outline.hpp"
#include "assistant/redacted_tree.hpp"
#include "kf_core/util/json.hpp"

namespace {

using kf_core::assistant::detail::JsonOutline;
using nlohmann::json;

[[noreturn]] void fail(std::string_view what, std::string_view text) {
  std::fprintf(stderr, "json_outline fuzz failure: %.*s\ninput: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(text.size()), text.data());
  std::abort();
}

void expect_same(const JsonOutline& outline, JsonOutline::Index v, const json& built, std::string_view text) {
  using Kind = JsonOutline::Kind;
  switch (outline.kind(v)) {
    case Kind::String:
      if (!built.is_string() || outline.text(v) != built.get_ref<const std::string&>()) fail("a string", text);
      return;
    case Kind::Number:
      if (!built.is_number() || json::parse(outline.raw(v)) != built) fail("a number", text);
      return;
    case Kind::Literal:
      if (built.is_structured() || built.is_string() || built.is_number() || outline.raw(v) != built.dump()) {
        fail("a literal", text);
      }
      return;
    case Kind::Array: {
      if (!built.is_array()) fail("an array", text);
      std::size_t i = 0;
      for (auto e = outline.first_element(v); e != JsonOutline::kNone; e = outline.next_element(v, e), ++i) {
        if (i >= built.size()) fail("an array's length", text);
        expect_same(outline, e, built[i], text);
      }
      if (i != built.size()) fail("an array's length", text);
      return;
    }
    case Kind::Object: {
      if (!built.is_object()) fail("an object", text);
      std::set<std::string> keys;
      for (auto k = outline.first_member(v); k != JsonOutline::kNone; k = outline.next_member(v, k)) {
        keys.insert(outline.text(k));
      }
      if (keys.size() != built.size()) fail("an object's keys", text);
      for (const auto& [key, value] : built.items()) {
        const auto member = outline.member(v, key);
        if (member == JsonOutline::kNone) fail("a member", text);
        expect_same(outline, member, value, text);
      }
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const JsonOutline outline = JsonOutline::read(text, 128);
  if ((outline.reading() != JsonOutline::Reading::NotJson) != json::accept(text)) fail("whether it is JSON", text);
  if (outline.reading() != JsonOutline::Reading::Value) return 0;
  const json built = json::parse(text);
  expect_same(outline, outline.root(), built, text);

  kf_core::assistant::mapping::StreamState stream;
  kf_core::assistant::detail::EmittedText emit(stream);
  std::string written;
  emit.write_value(outline, outline.root(), written);
  if (written != kf_core::util::json::dump(kf_core::assistant::testing::redacted_tree(built, emit))) {
    fail("the redacted text", text);
  }
  return 0;
}
