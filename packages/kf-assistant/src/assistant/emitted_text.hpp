#pragma once
// Redaction of what leaves through the mapping. Every text is redacted after the JSON that
// carried it is decoded, so an escape ("\n", "\u0067") cannot hide a secret from the rules.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kf_core/assistant/mapping.hpp"

namespace kf_core::assistant::detail {

class EmittedText {
 public:
  explicit EmittedText(mapping::StreamState& stream) : stream_(stream) {}

  // Output of the tool (a content delta, a tool result): the lines of a private key hidden
  // with the stream's state, then redacted, then cut to the normaliser's text limit.
  std::string output(std::string_view text);

  // A line that is no JSON, whose redaction the normaliser has already made: that
  // redaction, unless a private key changes the line.
  std::string plain_line(std::string_view line, std::string_view redacted_line);

  // A tool's id or name.
  static std::string label(std::string_view text);

  // A tool's input: every key and every string redacted, and a string under a key
  // redacted once more together with its key, as the rules see "key=value" (so
  // {"password": "x"} loses its value). Other values stay.
  static nlohmann::json value(const nlohmann::json& input);

  // A text that goes out as text and may hold JSON strings (a JSON line, or a line with
  // escapes): each quoted string in it decoded and redacted like a value of `value`, and
  // written back in place, as JSON, only when that changed it; then the whole text as
  // output.
  std::string json_text(std::string_view json);

 private:
  mapping::StreamState& stream_;
};

}  // namespace kf_core::assistant::detail
