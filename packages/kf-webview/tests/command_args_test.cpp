/*
 * Checks how command arguments are read from a call's payload and how each failure is worded.
 * Calls are built by hand, with just a command name and a payload, and go straight to the readers
 * without a running application. A table runs the same payloads through several readers side by
 * side, so that their differences on null, absent keys and bytes are visible. The remaining cases
 * cover the limits of u32 and a record type that parses itself.
 */
#include "kf_webview/command_args.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <string>

namespace kf_webview::args {
namespace {

// Sets only the command and the payload; the readers need the first for their error texts and the
// second for the value.
Invoke call_with(std::string command, Payload payload) {
  Invoke call;
  call.meta.command = std::move(command);
  call.payload = std::move(payload);
  return call;
}

// The answer text of a failed read, or "ok:" and what was read.
template <class T>
std::string outcome(const std::expected<T, std::string>& read, std::function<std::string(const T&)> show) {
  // Folding both outcomes into one string lets a table hold a single expected text per reader. The
  // "ok:" prefix keeps a value that was read apart from an error text.
  return read ? "ok:" + show(*read) : read.error();
}

// The detail functions give only the inner sentence, and invalid_args_text puts the key and
// command in front of it. The readers' errors are the two joined.
TEST(CommandArgTexts, WordForWord) {
  EXPECT_EQ(invalid_args_text("relPath", "fs_stat", "command fs_stat missing required key relPath"),
            "invalid args `relPath` for command `fs_stat`: command fs_stat missing required key relPath");
  EXPECT_EQ(missing_key_detail("fs_stat", "relPath"), "command fs_stat missing required key relPath");
  EXPECT_EQ(bytes_payload_detail("fs_stat", "relPath"),
            "command fs_stat expected a value for key relPath but the IPC call used a bytes payload");
}

// Null and non-object payloads, read the same way for the framework's commands and the
// application's: a payload that is not an object has no members, a required key given as
// null is a value of the wrong type, an optional one given as null is absent.
TEST(CommandArgs, NullAndNonObjectPayloads) {
  const std::string missing = "invalid args `k` for command `c`: command c missing required key k";
  const std::string bytes =
      "invalid args `k` for command `c`: command c expected a value for key k but the IPC call used a bytes payload";
  // One payload and the expected outcome of each of four readers, in the order in which the loop
  // calls them.
  struct Case {
    Payload payload;
    std::string string;            // read_string
    std::string optional_string;   // read_optional_string
    std::string u32;               // read_u32
    std::string value;             // read_value
  };
  const auto show_text = [](const std::string& s) { return s; };
  const auto show_optional = [](const std::optional<std::string>& s) { return s ? *s : std::string("none"); };
  const auto show_u32 = [](const std::uint32_t& n) { return std::to_string(n); };
  const auto show_json = [](const Json& v) { return v.dump(); };
  // The columns part on null: {"k":null} is a type error for read_string and read_u32, "none" for
  // the optional reader and a proper value, null, for read_value. A payload that is itself null
  // has no key at all, so the required readers report it missing. Bytes fail for every reader
  // here, the optional one included, because there the key cannot even be looked for.
  const Case cases[] = {
      {Json::parse(R"({"k":"x"})"), "ok:x", "ok:x", "invalid args `k` for command `c`: invalid type: string \"x\", expected u32",
       "ok:\"x\""},
      {Json::parse(R"({"k":null})"), "invalid args `k` for command `c`: invalid type: null, expected a string", "ok:none",
       "invalid args `k` for command `c`: invalid type: null, expected u32", "ok:null"},
      {Json::parse(R"({"other":1})"), missing, "ok:none", missing, missing},
      {Json::parse(R"(["x", 1])"), missing, "ok:none", missing, missing},
      {Json::parse(R"([])"), missing, "ok:none", missing, missing},
      {Json::parse(R"({"k":["x"]})"), "invalid args `k` for command `c`: invalid type: sequence, expected a string",
       "invalid args `k` for command `c`: invalid type: sequence, expected a string",
       "invalid args `k` for command `c`: invalid type: sequence, expected u32", "ok:[\"x\"]"},
      {Json(nullptr), missing, "ok:none", missing, missing},
      {Json("k"), missing, "ok:none", missing, missing},
      {Json(7), missing, "ok:none", missing, missing},
      {Bytes{1, 2}, bytes, bytes, bytes, bytes},
  };
  for (const auto& c : cases) {
    const auto call = call_with("c", c.payload);
    // Text for failure messages only; json() is null for a bytes payload and must not be
    // dereferenced.
    const std::string shown = call.json() ? call.json()->dump() : "bytes";
    // The type is spelled out since a lambda cannot be deduced as a std::function parameter.
    EXPECT_EQ(outcome<std::string>(read_string(call, "k"), show_text), c.string) << shown;
    EXPECT_EQ(outcome<std::optional<std::string>>(read_optional_string(call, "k"), show_optional), c.optional_string)
        << shown;
    EXPECT_EQ(outcome<std::uint32_t>(read_u32(call, "k"), show_u32), c.u32) << shown;
    EXPECT_EQ(outcome<Json>(read_value(call, "k"), show_json), c.value) << shown;
  }
}

TEST(CommandArgs, RangesAndRecords) {
  struct Record {
    int n;
    // Returns only its own complaint; read_record adds the key and the command in front. The
    // stored number is never examined, as only the refusal is tested.
    static std::expected<Record, std::string> from_json(const Json& v) {
      if (!v.is_object()) return std::unexpected(std::string("invalid type: not an object"));
      return Record{1};
    }
  };
  // 4294967295 is the largest 32-bit unsigned value, so the next integer must be refused rather
  // than wrap to 0, and -1 must not turn into 4294967295. Both are called an invalid value, not an
  // invalid type.
  const struct {
    std::string_view payload;
    std::string want;
  } cases[] = {
      {R"({"k":4294967295})", "ok:4294967295"},
      {R"({"k":4294967296})", "invalid args `k` for command `c`: invalid value: integer `4294967296`, expected u32"},
      {R"({"k":-1})", "invalid args `k` for command `c`: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    const auto call = call_with("c", Json::parse(c.payload));
    EXPECT_EQ(outcome<std::uint32_t>(read_u32(call, "k"), [](const std::uint32_t& n) { return std::to_string(n); }),
              c.want)
        << c.payload;
  }
  // The key is present with null, so from_json is run and its own text appears, not the "missing
  // required key" one.
  const auto refused = call_with("c", Json::parse(R"({"k":null})"));
  EXPECT_EQ(read_record<Record>(refused, "k").error(), "invalid args `k` for command `c`: invalid type: not an object");
  // 1 is not taken as true; only a JSON boolean will do.
  EXPECT_FALSE(read_bool(call_with("c", Json::parse(R"({"k":1})")), "k").has_value());
}

}  // namespace
}  // namespace kf_webview::args
