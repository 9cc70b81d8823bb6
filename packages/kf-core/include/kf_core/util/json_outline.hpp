#pragma once
// A JSON text read once for where its values stand, none of them built: a reader that looks
// at a few members of a long text (a tool's output line: its type, role and content) decodes
// only the strings it uses, while a parser would copy every string byte by byte.
// What reads as JSON here is one JSON text as RFC 8259 has it: a value with nothing but
// white space around it (a byte-order mark or a NUL byte is no white space), UTF-8
// throughout, numbers finite as doubles, any nesting; a member given twice counts with its
// last value.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kf_core::util::json {

class JsonOutline {
 public:
  enum class Reading : std::uint8_t { NotJson, TooDeep, Value };
  enum class Kind : std::uint8_t { Object, Array, String, Number, Literal };
  // Whether the text holds its whole value, or may stop anywhere within it (a line cut at a
  // length limit).
  enum class Ending : std::uint8_t { Whole, Cut };
  using Index = std::size_t;
  static constexpr Index kNone = static_cast<Index>(-1);

  // Reads the text as one JSON value. A value that nests arrays and objects deeper than
  // max_depth is still checked to its end, but only as JSON (Reading::TooDeep). A text of
  // kMaxBytes or more (far past any line limit) is not read (Reading::NotJson). The outline
  // views the text, which must outlive it.
  //
  // Ending::Cut reads a text that is the beginning of a JSON text (or all of it) as the
  // value it holds up to its end: every array and object still open is closed there; a
  // member whose value the cut took away is left out, and so is a number or literal that
  // the cut left unfinished ("1." or "tru"; "12" stands as the number it reads as); a string
  // that the cut split reads up to its last whole character (an escape, a character or a
  // surrogate pair that the cut split is left out). NotJson when the text holds no value,
  // or holds something that no JSON text begins with.
  static constexpr std::size_t kMaxBytes = 0xFFFFFFFF;
  static JsonOutline read(std::string_view text, std::size_t max_depth, Ending ending = Ending::Whole);

  Reading reading() const { return reading_; }
  // The value that the text holds; kNone unless Reading::Value.
  Index root() const { return nodes_.empty() ? kNone : 0; }

  // How much of the text stands whole: all of it, but for a text that the cut ended within a
  // string, up to that string's opening quote. A cut reading of that much is the value
  // without the string that the cut split.
  std::size_t whole_bytes() const { return whole_bytes_; }

  Kind kind(Index v) const { return nodes_[v].kind; }
  [[nodiscard]] bool is(Index v, Kind k) const { return v != kNone && nodes_[v].kind == k; }
  // The value as written (an array or object that the cut closed: up to the cut).
  std::string_view raw(Index v) const { return text_.substr(nodes_[v].begin, nodes_[v].end - nodes_[v].begin); }

  // The value of the object's member named key (the last one when the key is given twice);
  // kNone when v is no object or has no such member.
  Index member(Index v, std::string_view key) const;

  // An array's elements in order: first_element, then next_element until kNone.
  Index first_element(Index array) const;
  Index next_element(Index array, Index element) const;

  // An object's members in the order written, each by its key (a string; the value is the
  // index after it): first_member, then next_member until kNone.
  Index first_member(Index object) const { return first_element(object); }
  Index next_member(Index object, Index key) const { return next_element(object, key + 1); }

  // A string's text, decoded.
  std::string text(Index string) const;
  [[nodiscard]] bool text_is(Index string, std::string_view expected) const;
  [[nodiscard]] bool text_empty(Index string) const { return nodes_[string].end - nodes_[string].begin == 2; }

 private:
  // Offsets and indexes in 32 bits (a line is far shorter): a line of many short values
  // has as many nodes, and each costs memory that is new to the process.
  struct Node {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t after;  // the first node after this value and all it holds
    Kind kind;
  };
  class Reader;

  std::string_view text_;
  // The text with the string that the cut split closed after its last whole character,
  // when a cut reading has one (text_ then views it).
  std::unique_ptr<std::string> closed_;
  std::vector<Node> nodes_;
  std::size_t whole_bytes_ = 0;
  Reading reading_ = Reading::NotJson;
};

}  // namespace kf_core::util::json
