#pragma once
// A JSON text read once for where its values stand, none of them built: the mapping looks
// at a few members of a line (its type, role and content) and decodes only the strings it
// emits, while most of a line is one long string that a parser would copy byte by byte.
// What reads as JSON here is what nlohmann's parser reads as JSON: a byte-order mark at
// the very start, any nesting, numbers finite as doubles, a member given twice counting
// with its last value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kf_core::assistant::detail {

class JsonOutline {
 public:
  enum class Reading : std::uint8_t { NotJson, TooDeep, Value };
  enum class Kind : std::uint8_t { Object, Array, String, Number, Literal };
  using Index = std::size_t;
  static constexpr Index kNone = static_cast<Index>(-1);

  // Reads the whole text as one JSON value. A value that nests arrays and objects deeper
  // than max_depth is still checked to its end, but only as JSON (Reading::TooDeep). A text
  // of kMaxBytes or more (far past the reader's line limit) is not read (Reading::NotJson).
  static constexpr std::size_t kMaxBytes = 0xFFFFFFFF;
  static JsonOutline read(std::string_view text, std::size_t max_depth);

  Reading reading() const { return reading_; }
  // The value that the text holds (Reading::Value only).
  Index root() const { return 0; }

  Kind kind(Index v) const { return nodes_[v].kind; }
  bool is(Index v, Kind k) const { return v != kNone && nodes_[v].kind == k; }
  // The value as written.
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
  bool text_is(Index string, std::string_view expected) const;
  bool text_empty(Index string) const { return nodes_[string].end - nodes_[string].begin == 2; }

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
  std::vector<Node> nodes_;
  Reading reading_ = Reading::NotJson;
};

}  // namespace kf_core::assistant::detail
