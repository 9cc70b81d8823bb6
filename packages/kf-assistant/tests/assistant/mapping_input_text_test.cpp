// A tool's input (and a tool result written as JSON) leaves as the JSON text of its
// redacted value, written straight from the line. That text must be, byte for byte, what
// the value built as an nlohmann tree writes: members in the order of their redacted keys,
// the last of a key given twice, the later of two keys that redact to the same key, numbers
// and strings as the serialiser writes them (the tree: redacted_tree.hpp).

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "assistant/emitted_text.hpp"
#include "assistant/mapping_events.hpp"
#include "assistant/redacted_tree.hpp"
#include "kf_core/util/json.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace {

using kf_core::assistant::detail::EmittedText;
using kf_core::assistant::mapping::AgentKind;
using kf_core::assistant::mapping::map_cli_line;
using kf_core::assistant::mapping::StreamState;
using kf_core::assistant::protocol::agent_event_frame;
using kf_core::assistant::testing::redacted_tree;
using nlohmann::json;
namespace util_json = kf_core::util::json;

const std::string kGhA = "ghp_" + std::string(36, 'A');
const std::string kGhB = "ghp_" + std::string(36, 'B');

std::string tool_use_line(std::string_view item) {
  return R"({"type":"assistant","message":{"role":"assistant","content":[)" + std::string(item) + "]}}";
}
std::string with_input(std::string_view key, std::string_view input) {
  return tool_use_line(R"({"type":"tool_use","id":"t","name":"Edit",")" + std::string(key) + "\":" + std::string(input) + "}");
}
std::string with_result(std::string_view content) {
  return R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":)" +
         std::string(content) + "}]}}";
}

// The frames of a line as the tree path writes them: the frame built whole as a tree.
std::vector<std::string> reference_frames(const std::string& line) {
  const json parsed = json::parse(line);
  StreamState stream;
  EmittedText emit(stream);
  const json& item = parsed["message"]["content"][0];
  json event = json::object();
  if (item["type"] == "tool_use") {
    for (const char* key : {"input", "arguments", "args"}) {
      if (item.contains(key)) {
        event["input"] = redacted_tree(item[key], emit);
        break;
      }
    }
    event["kind"] = "tool_use";
    event["toolId"] = "t";
    event["toolName"] = "Edit";
  } else {
    const json& content = item["content"];
    std::string result;
    if (content.is_string()) {
      result = content.get<std::string>();
    } else if (content.is_array()) {
      for (const auto& part : content) {
        if (part.is_string()) {
          result += part.get<std::string>();
        } else if (part.is_object() && part.contains("text") && part["text"].is_string()) {
          result += part["text"].get<std::string>();
        } else {
          result += util_json::dump(redacted_tree(part, emit));
        }
      }
    } else if (!content.is_null()) {
      result = util_json::dump(redacted_tree(content, emit));
    }
    event["kind"] = "tool_result";
    event["result"] = emit.output(result);
    event["toolId"] = "t";
  }
  return {util_json::dump(json{{"event", event}, {"jobId", "j"}, {"type", "agent_event"}, {"v", 1}})};
}

std::vector<std::string> frames(const std::string& line) {
  std::uint64_t counter = 0;
  std::vector<std::string> out;
  for (const auto& event : map_cli_line(AgentKind::Claude, line, counter)) out.push_back(agent_event_frame("j", event));
  return out;
}

const std::string kNumberInput =
    "[0,-0,-0.0,0.0,1.0,1e5,1E+2,1e-2,1.5e2,1e-400,-1e-400,2.5e-308,4.9e-324,1.7976931348623157e308,0.1,"
    "18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,"
    "123456789012345678901234567890,4111111111111111,12345678901234567890123]";

TEST(ToolInputText, WritesWhatTheRedactedTreeWrites) {
  const std::string nested_in_line(124, '[');  // with the line's own four levels: the deepest read
  const std::pair<const char*, std::string> cases[] = {
      {"empty object", with_input("input", "{}")},
      {"empty array", with_input("input", "[]")},
      {"empty containers inside", with_input("input", R"({"b":[],"a":{},"c":[{},[]]})")},
      {"scalars", with_input("input", "null")},
      {"scalar true", with_input("args", "true")},
      {"scalar number", with_input("arguments", "-0.0")},
      {"arguments as a JSON string", with_input("arguments", R"("{\"cmd\":\"ls\",\"password\":\"hunter2\",\"b\":1}")")},
      {"duplicate keys", with_input("input", R"({"b":1,"a":2,"b":{"z":3,"y":[]},"a":"last"})")},
      {"duplicate keys nested", with_input("input", R"({"x":{"k":1,"k":2},"x":{"k":3,"j":[4,{"k":5,"k":6}]}})")},
      {"keys written with escapes", with_input("input", R"({"\u0062":1,"a\"b":2,"\u00e9":3,"é":4,"":5,"\u0000":6,"a\\":7})")},
      {"keys that redact to one key",
       with_input("input", "{\"" + kGhB + "\":1,\"[REDACTED-GH-TOKEN]\":2,\"" + kGhA + "\":{\"x\":3},\"z\":4}")},
      {"keys that redact to one key, reversed",
       with_input("input", "{\"" + kGhA + "\":1,\"" + kGhB + "\":2,\"[REDACTED-GH-TOKEN]\":3}")},
      {"secret-named keys",
       with_input("input", R"({"password":"x","api_token":12345678901234,"pin":1234,"tokens":[987654321012,5,"a"],"port":5432,"db_passwd":{"k":"v"}})")},
      {"numbers", with_input("input", kNumberInput)},
      {"numbers under keys", with_input("input", R"({"n":1e5,"m":-0,"card":4111111111111111,"f":1.0})")},
      {"strings and escapes",
       with_input("input", R"(["\u0000","a\u0001b","\b\f\n\r\t\"\\\/","\u007f","\ud83d\ude00","caf\u00e9","x\u2028y","\u001f"])")},
      {"escapes decoded by the redaction",
       with_input("input", R"(["\\u0000 ghp\\u005fAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","\\ud800 ghp\\u005fAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"])")},
      {"secrets in values", with_input("input", "{\"cmd\":\"echo " + kGhA + "\",\"list\":[\"" + kGhB + "\",1]}")},
      {"deepest nesting read", with_input("input", nested_in_line + "1" + std::string(124, ']'))},
      {"result as an object", with_result(R"({"z":[1,2.50,-0],"a":{"k":1,"k":"2"},"password":"pw"})")},
      {"result as an array", with_result(R"([{"a":1,"a":2},"x",{"text":"y"},3,[true,null],{"text":4}])")},
      {"result as a number", with_result("1E+2")},
  };
  for (const auto& [name, line] : cases) {
    EXPECT_EQ(frames(line), reference_frames(line)) << name;
  }
}

// What does not read as JSON, or nests too deep, goes out as text, input and all.
TEST(ToolInputText, LinesThatAreNoJsonGoOutAsText) {
  // Far enough from the end of the line not to read as a line that the reader cut.
  const auto padded = [](const std::string& input) {
    return tool_use_line(R"({"type":"tool_use","id":"t","name":"Edit","input":)" + input + R"(,"more":"0123456789abcdef"})");
  };
  const std::string cases[] = {
      padded(std::string(125, '[') + "1" + std::string(125, ']')),
      padded(R"({"n":1e400})"),
      padded(R"({"s":"\ud800"})"),
      padded("{\"s\":\"\xC3\x28\"}"),
  };
  for (const auto& line : cases) {
    const auto got = frames(line);
    ASSERT_EQ(got.size(), 1u) << line.substr(0, 80);
    EXPECT_EQ(json::parse(got[0])["event"]["kind"], "content_delta") << line.substr(0, 80);
  }
}

// Generated inputs: keys from a small set (given twice, written with escapes, redacting to
// one key, naming secrets), any scalars, nested a few levels.
class InputGenerator {
 public:
  explicit InputGenerator(unsigned seed) : rng_(seed) {}

  std::string value(int depth) {
    const unsigned pick = rng_() % (depth > 3 ? 3 : 5);
    if (pick == 3 || pick == 4) {
      const bool object = pick == 3;
      std::string out(1, object ? '{' : '[');
      const unsigned n = rng_() % 5;
      for (unsigned i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        if (object) out += pick_of(keys()) + ":";
        out += value(depth + 1);
      }
      out += object ? '}' : ']';
      return out;
    }
    if (pick == 0) return pick_of(numbers());
    if (pick == 1) return pick_of(strings());
    return pick_of({"true", "false", "null"});
  }

 private:
  static const std::vector<std::string>& keys() {
    static const std::vector<std::string> k = {
        R"("a")", R"("b")", R"("\u0062")", R"("é")", R"("\u00e9")", R"("")", R"("password")", R"("api_token")",
        R"("pin")", "\"" + kGhA + "\"", "\"" + kGhB + "\"", R"("[REDACTED-GH-TOKEN]")", R"("x\"y")", R"("\u0000")"};
    return k;
  }
  static const std::vector<std::string>& numbers() {
    static const std::vector<std::string> n = {"0", "-0", "-0.0", "1.0", "1e5", "1E+2", "1e-400", "18446744073709551616",
                                               "-9223372036854775809", "4111111111111111", "1234", "0.1", "7"};
    return n;
  }
  static const std::vector<std::string>& strings() {
    static const std::vector<std::string> s = {R"("")", R"("x")", R"("\u0000\n")", R"("caf\u00e9")", "\"" + kGhA + "\"",
                                               R"("{\"password\":\"pw\"}")", R"("[REDACTED-ENV]")", R"("  ")"};
    return s;
  }
  const std::string& pick_of(const std::vector<std::string>& from) { return from[rng_() % from.size()]; }

  std::mt19937 rng_;
};

TEST(ToolInputText, GeneratedInputsWriteWhatTheRedactedTreeWrites) {
  InputGenerator gen(20261217);
  for (int i = 0; i < 300; ++i) {
    const std::string input = gen.value(0);
    const std::string line = i % 4 == 3 ? with_result(input) : with_input("input", input);
    ASSERT_EQ(frames(line), reference_frames(line)) << line;
  }
}

// Lines that the reader cut: the tool items of three lines, cut at every character.
struct CutBase {
  std::string line;
  std::string from;  // cut from here on
};
const CutBase kCutBases[] = {
    {R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"t","name":"E","input":{"b":[1,2.50,{"z":"q\u00e9\n"}],"a":1,"a":{"k":-0,"k":1e5},"password":"pw","é":"x"}}]}})",
     "\"input\""},
    {R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":[{"b":1,"a":[2]},"x",{"text":"y"},3]},{"type":"tool_use","id":"u","input":{"s":"ab\"c","n":18446744073709551616}}]}})",
     "\"content\":["},
    {R"({"message":{"content":[{"type":"function_call","call_id":"c","name":"E","arguments":"{\"cmd\":\"ls\"}","x":1},{"type":"tool_use","input":{")" +
         kGhA + R"(":1,"[REDACTED-GH-TOKEN]":2,"z":[]}}]}})",
     "\"arguments\""},
};

// FNV-1a over the frames, each followed by a line feed.
std::uint64_t frames_hash(const std::vector<std::string>& frames) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const auto& frame : frames) {
    for (const char c : frame + "\n") h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return h;
}

// A few of them, written out.
TEST(ToolInputText, CutLinesGiveTheFramesTheyGave) {
  const auto cut = [](std::size_t base, std::string_view end) {
    const std::string& line = kCutBases[base].line;
    return line.substr(0, line.find(end) + end.size());
  };
  const std::string tail = R"(,"jobId":"j","type":"agent_event","v":1})";
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {cut(0, "2.5"), {R"({"event":{"input":{"b":[1,2.5]},"kind":"tool_use","toolId":"t","toolName":"E"})" + tail}},
      {cut(0, "q\\u00"), {R"({"event":{"input":{"b":[1,2.5,{"z":"q"}]},"kind":"tool_use","toolId":"t","toolName":"E"})" + tail}},
      {cut(0, "\"k\":-"),
       {R"({"event":{"input":{"a":{},"b":[1,2.5,{"z":"qé\n"}]},"kind":"tool_use","toolId":"t","toolName":"E"})" + tail}},
      {cut(0, "\"password\":\"p"),
       {R"({"event":{"input":{"a":{"k":100000.0},"b":[1,2.5,{"z":"qé\n"}],"password":"[REDACTED-ENV]"},"kind":"tool_use","toolId":"t","toolName":"E"})" +
        tail}},
      {cut(1, "{\"te"), {R"({"event":{"kind":"tool_result","result":"{\"a\":[2],\"b\":1}x{}","toolId":"t"})" + tail}},
      {cut(1, "\"ab\\\""),
       {R"({"event":{"kind":"tool_result","result":"{\"a\":[2],\"b\":1}xy3","toolId":"t"})" + tail,
        R"({"event":{"input":{"s":"ab\""},"kind":"tool_use","toolId":"u","toolName":"tool"})" + tail}},
  };
  for (const auto& [line, want] : cases) {
    EXPECT_EQ(frames(line), want) << line;
  }
}

// All of them, against what they gave when the value was built as a tree.
TEST(ToolInputText, EveryCutOfTheLinesGivesTheFramesItGave) {
  std::ifstream golden(std::string(KF_TEST_DATA_DIR) + "/cut_tool_frames.txt");
  ASSERT_TRUE(golden) << "cut_tool_frames.txt";
  std::size_t base = 0, at = 0, count = 0;
  std::string hash;
  while (golden >> base >> at >> hash) {
    ASSERT_LT(base, std::size(kCutBases));
    const std::string line = kCutBases[base].line.substr(0, at);
    const auto got = frames(line);
    EXPECT_EQ(fmt::format("{:016x}", frames_hash(got)), hash) << line << "\n" << fmt::format("{}", fmt::join(got, "\n"));
    ++count;
  }
  EXPECT_GT(count, 400u);
}

}  // namespace

