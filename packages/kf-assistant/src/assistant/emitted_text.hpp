#pragma once
// Redaction of what leaves through the mapping. Every text is scanned as it reads once its
// JSON is decoded, to any depth: the strings quoted in it are decoded and scanned in turn
// (a tool result that is itself JSON, a command that holds a JSON body), and its escapes
// are decoded level by level wherever they stand, whether or not its quotes pair. Past
// kMaxTextLevels a text that could still hide a secret behind an escape does not leave.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "assistant/member_key.hpp"
#include "kelpforge_pty_core/redact/key_blocks.hpp"
#include "kf_core/assistant/mapping.hpp"
#include "kf_core/util/json_outline.hpp"

namespace kf_core::assistant::detail {

using util::json::JsonOutline;

// How many times a text is decoded (a JSON string in a JSON string in ...) before what
// is still escaped stops it: past this level a text that could still hide an escape goes
// out as "[REDACTED-UNSCANNED]".
inline constexpr int kMaxTextLevels = 6;

// How many keys, and how many labels, a line keeps with what they read as. Past that a key
// or label is worked out where it stands, as a long one always is: a line of many
// different short texts then holds no copy of each.
inline constexpr std::size_t kMaxKeptPerLine = 1024;

// A text of its own (a failure message, a path), outside any stream and any job.
std::string scanned_text(std::string_view text);

class EmittedText {
 public:
  explicit EmittedText(mapping::StreamState& stream) : stream_(stream) {}

  // Output of the tool (a content delta, a tool result, a line that goes out as text): the
  // lines of a private key hidden with the stream's state, then scanned, then cut to the
  // normaliser's text limit.
  std::string output(std::string_view text);

  // A tool's id or name.
  std::string label(std::string_view text);

  // A string of an array, as label reads it; `keys` carries a private key whose lines are
  // the array's strings from one element to the next (one state per array).
  std::string element(std::string_view text, kelpforge_pty_core::redact::KeyBlockState& keys);

  // A tool's input: every key, string and number scanned, and a value under a
  // secret-named key replaced as the rules replace "key=value" (so {"password": "x"} and
  // {"pin": 1234} under such a key lose their value). A number that a rule finds (a card
  // number) goes out as its redacted text.
  // The value is written from the line's outline, already redacted, as compact JSON
  // appended to out: the text that util::json::dump writes for the value built as a tree
  // (members in the byte order of their redacted keys, the last of a key given twice, and
  // of two keys that redact to the same key the one whose own key comes later), without
  // the tree, which weighs many times the text.
  void write_value(const JsonOutline& json, JsonOutline::Index input, std::string& out);

  // A number of a tool's input as util::json::dump writes it, under its key (or none): the
  // text it goes out as, the number itself when nothing was found. A number written in
  // exponent form is read in its plain digits as well (a card number written as a float).
  std::string number(const std::string& written, const MemberKey* key);

  // The option that a string of an array names for the string after it, as a command's
  // argument list writes "--password" and its value apart: after each element, the option
  // that element is when it names a secret ("--password", "--api-key"), else none.
  class ArgvOption {
   public:
    explicit ArgvOption(EmittedText& emit) : emit_(emit) {}
    const MemberKey* get() const { return current_; }
    void after(const std::optional<std::string>& element);

   private:
    EmittedText& emit_;
    const MemberKey* current_ = nullptr;
    std::optional<MemberKey> unkept_;
  };

  // Whether the job was cancelled meanwhile (a look for the cancel until one finds it):
  // what is left of the line is then not worth scanning, and nothing of it leaves.
  [[nodiscard]] bool cancelled();

  // A text as it may leave: its quoted strings and the whole redacted, then its escapes
  // decoded level by level (see kMaxTextLevels).
  std::string scan(std::string_view text);

  // How many keys and labels the line keeps (see kMaxKeptPerLine).
  std::size_t kept_keys() const { return keys_.size(); }
  std::size_t kept_labels() const { return labels_.size(); }

 private:
  std::string level_result(std::string_view text);
  std::string quoted_strings(std::string_view text);
  class ValueWriter;
  // The line's own reading of a short key, or nullptr when the key is long or the line
  // keeps no more keys.
  const MemberKey* kept_key(const std::string& key);

  mapping::StreamState& stream_;
  // Keys seen in this line, so that the same short key is worked out once (up to
  // kMaxKeptPerLine of them).
  std::unordered_map<std::string, MemberKey> keys_;
  // Short labels and values read in this line, with what they read as (up to
  // kMaxKeptPerLine of them).
  std::unordered_map<std::string, std::string> labels_;
  bool cancelled_ = false;
};

}  // namespace kf_core::assistant::detail
