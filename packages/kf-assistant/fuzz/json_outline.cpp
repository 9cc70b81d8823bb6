// The mapping's reading of a line's JSON, without building it, against nlohmann's parser:
// the same inputs are JSON (or no JSON; nlohmann's parser besides takes a byte-order mark
// before the text and a NUL byte for its end), and every member and element of what is JSON
// reads as nlohmann builds it (a member given twice with its last value, keys compared
// decoded). What is JSON, written out redacted as a tool's input is, is the text of the
// redacted tree. Every beginning of what is JSON reads as a cut text, and so does what of
// it stands whole.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "assistant/redacted_tree.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/json_outline.hpp"

namespace {

using kf_core::util::json::JsonOutline;

constexpr std::size_t kDepth = 128;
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
  const JsonOutline outline = JsonOutline::read(text, kDepth);
  const bool is_json = json::accept(text) && !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos;
  if ((outline.reading() != JsonOutline::Reading::NotJson) != is_json) fail("whether it is JSON", text);
  if (outline.reading() != JsonOutline::Reading::Value) return 0;
  const json built = json::parse(text);
  expect_same(outline, outline.root(), built, text);
  expect_same(JsonOutline::read(text, kDepth, JsonOutline::Ending::Cut), 0, built, text);
  for (const std::size_t at : {size / 2, size - 1, static_cast<std::size_t>(data[0]) * size / 256}) {
    if (at == 0) continue;
    const std::string_view cut = text.substr(0, at);
    const JsonOutline beginning = JsonOutline::read(cut, kDepth, JsonOutline::Ending::Cut);
    if (beginning.reading() != JsonOutline::Reading::Value) {
      // Only a beginning without a value yet: white space, or a number or literal begun.
      const bool no_value_yet = cut.find_first_not_of(" \t\r\n") == std::string_view::npos ||
                                (!built.is_structured() && !built.is_string());
      if (beginning.reading() == JsonOutline::Reading::NotJson && no_value_yet) continue;
      fail("a beginning of JSON", cut);
    }
    if (beginning.kind(0) != outline.kind(0)) fail("the kind of a beginning", cut);
    // What stands whole reads too, unless it is no more than the white space before a
    // string that the cut split.
    const std::string_view whole = cut.substr(0, beginning.whole_bytes());
    if (JsonOutline::read(whole, kDepth, JsonOutline::Ending::Cut).reading() != JsonOutline::Reading::Value &&
        whole.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      fail("what stands whole of a beginning", cut);
    }
  }

  kf_core::assistant::mapping::StreamState stream;
  kf_core::assistant::detail::EmittedText emit(stream);
  std::string written;
  emit.write_value(outline, outline.root(), written);
  if (written != kf_core::util::json::dump(kf_core::assistant::testing::redacted_tree(built, emit))) {
    fail("the redacted text", text);
  }
  return 0;
}
