// A tool's input (or a tool result given as JSON) written out redacted, straight from the
// line's outline, as the compact JSON text of the value it stands for. Built as a tree, a
// value of many small members weighs many times its text (a map node, a key and a value
// for each member), and the tree was only ever written out again.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/emitted_text.hpp"
#include "assistant/json_text.hpp"

namespace kf_core::assistant::detail {

namespace {

using Index = JsonOutline::Index;
using Kind = JsonOutline::Kind;

// A key as written, without its quotes.
std::string_view written_key(const JsonOutline& json, Index key) {
  const std::string_view raw = json.raw(key);
  return raw.substr(1, raw.size() - 2);
}

}  // namespace

// Writes values into one text: scalars as util::json::dump writes them, the punctuation
// between them directly.
class EmittedText::ValueWriter {
 public:
  ValueWriter(EmittedText& emit, const JsonOutline& json, std::string& out)
      : emit_(emit), json_(json), out_(out), scalars_(out) {}

  // `keys`: the state of the array that holds the value, whose strings may be the lines of
  // a private key.
  // `option`: the option that the string before this one in its array names ("--password"
  // before its value), when it names a secret.
  void value(Index v, const MemberKey* key, kelpforge_pty_core::redact::KeyBlockState* keys = nullptr,
             const MemberKey* option = nullptr) {
    switch (json_.kind(v)) {
      case Kind::String: {
        std::string s = keys != nullptr ? emit_.element(json_.text(v), *keys) : emit_.label(json_.text(v));
        if (option != nullptr) s = option->value(std::move(s));
        if (key != nullptr) s = key->value(std::move(s));
        scalars_.string(s);
        return;
      }
      case Kind::Number: {
        const std::string written = json_number_text(json_.raw(v));
        std::string s = emit_.number(written, key);
        if (s != written) {
          scalars_.string(s);
        } else {
          out_ += written;
        }
        return;
      }
      case Kind::Literal:
        out_ += json_.raw(v);  // true, false or null, as written
        return;
      case Kind::Array: {
        out_ += '[';
        kelpforge_pty_core::redact::KeyBlockState lines;
        EmittedText::ArgvOption option(emit_);
        for (Index item = json_.first_element(v); item != JsonOutline::kNone && !emit_.cancelled_;
             item = json_.next_element(v, item)) {
          if (item != v + 1) out_ += ',';  // the first element stands right after its array
          value(item, key, &lines, option.get());
          // Only a string that begins with a hyphen (or an escape) can be an option.
          const std::string_view raw = json_.raw(item);
          const bool may_be_option = json_.is(item, Kind::String) && raw.size() > 2 && (raw[1] == '-' || raw[1] == '\\');
          option.after(may_be_option ? std::optional<std::string>(json_.text(item)) : std::nullopt);
        }
        out_ += ']';
        return;
      }
      case Kind::Object:
        object(v);
        return;
    }
  }

 private:
  // A member as the object's order needs it: its key, and where its name (the key
  // decoded) and its label (the name redacted) stand when they differ from what is written.
  struct Member {
    std::uint32_t key;
    std::uint32_t name;   // kAsWritten, or the index of the decoded name in texts
    std::uint32_t label;  // kAsName, or the index of the label in texts
  };
  static constexpr std::uint32_t kAsWritten = UINT32_MAX;
  static constexpr std::uint32_t kAsName = UINT32_MAX;

  // Members go out by label, as the tree keeps them; of the members whose labels are the
  // same, the last by name and then by place is the one the tree was left with.
  void object(Index v) {
    std::size_t count = 0;
    for (Index k = json_.first_member(v); k != JsonOutline::kNone; k = json_.next_member(v, k)) ++count;
    std::vector<Member> members;
    members.reserve(count);
    std::deque<std::string> texts;  // names written with escapes, labels that differ
    const auto name_of = [&](const Member& m) -> std::string_view {
      return m.name == kAsWritten ? written_key(json_, m.key) : std::string_view(texts[m.name]);
    };
    const auto label_of = [&](const Member& m) -> std::string_view {
      return m.label == kAsName ? name_of(m) : std::string_view(texts[m.label]);
    };
    for (Index k = json_.first_member(v); k != JsonOutline::kNone && !emit_.cancelled_; k = json_.next_member(v, k)) {
      Member m{static_cast<std::uint32_t>(k), kAsWritten, kAsName};
      if (written_key(json_, k).find('\\') != std::string_view::npos) {
        m.name = static_cast<std::uint32_t>(texts.size());
        texts.push_back(json_.text(k));
      }
      std::string label = emit_.label(name_of(m));
      if (label != name_of(m)) {
        m.label = static_cast<std::uint32_t>(texts.size());
        texts.push_back(std::move(label));
      }
      members.push_back(m);
    }
    std::ranges::sort(members, [&](const Member& a, const Member& b) {
      if (const auto by_label = label_of(a) <=> label_of(b); by_label != 0) return by_label < 0;
      if (const auto by_name = name_of(a) <=> name_of(b); by_name != 0) return by_name < 0;
      return a.key < b.key;
    });
    out_ += '{';
    bool first = true;
    for (std::size_t i = 0; i < members.size() && !emit_.cancelled_; ++i) {
      const Member& m = members[i];
      if (i + 1 < members.size() && label_of(members[i + 1]) == label_of(m)) continue;
      if (!first) out_ += ',';
      first = false;
      scalars_.string(label_of(m));
      out_ += ':';
      const std::string name(name_of(m));
      if (const MemberKey* kept = emit_.kept_key(name)) {
        value(m.key + 1, kept);
      } else {
        const MemberKey unkept(name);
        value(m.key + 1, &unkept);
      }
    }
    out_ += '}';
  }

  EmittedText& emit_;
  const JsonOutline& json_;
  std::string& out_;
  JsonTextWriter scalars_;
};

void EmittedText::write_value(const JsonOutline& json, JsonOutline::Index input, std::string& out) {
  // About the size of the text as written: a value written compact comes out as long,
  // give or take what the redaction and the numbers' own form change.
  out.reserve(out.size() + json.raw(input).size());
  ValueWriter(*this, json, out).value(input, nullptr);
}

}  // namespace kf_core::assistant::detail
