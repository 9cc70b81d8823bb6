// The line cutter alone: lines split at line feeds however the bytes arrive, long lines
// cut at the keep limit on a character boundary, and UTF-8 checked across the cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assistant/line_cutter.hpp"

namespace {

using kf_core::assistant::detail::LineCutter;

struct Cut {
  std::vector<std::string> lines;
  std::vector<bool> cut;
  bool ended = false;  // the stream ended early (a line that is not UTF-8)
};

// Feeds the input in pieces of `step` bytes, then finishes.
Cut cut_lines(std::string_view input, std::size_t keep, std::size_t step) {
  Cut out;
  LineCutter cutter(keep);
  const LineCutter::Deliver deliver = [&](std::string line, bool cut) {
    out.lines.push_back(std::move(line));
    out.cut.push_back(cut);
    return true;
  };
  for (std::size_t at = 0; at < input.size(); at += step) {
    if (!cutter.feed(input.substr(at, step), deliver)) {
      out.ended = true;
      return out;
    }
  }
  out.ended = !cutter.finish(deliver);
  return out;
}

TEST(LineCutter, LinesWhateverTheReadSizes) {
  struct Case {
    std::string name;
    std::string input;
    std::size_t keep;
    std::vector<std::string> lines;
    std::vector<bool> cut;
    bool ended;
  };
  const Case cases[] = {
      {"plain lines", "a\r\nb\n\nc", 100, {"a", "b", "", "c"}, {false, false, false, false}, false},
      {"a carriage return without line feed stays", "a\rb\r", 100, {"a\rb\r"}, {false}, false},
      {"at the limit", "abcd\nx\n", 4, {"abcd", "x"}, {false, false}, false},
      {"past the limit", "abcdefgh\nx\n", 4, {"abcd", "x"}, {true, false}, false},
      {"past the limit without line feed", "abcdefgh", 4, {"abcd"}, {true}, false},
      {"cut inside a character", "ab\u00e9\u00e9\nx\n", 3, {"ab", "x"}, {true, false}, false},
      {"cut inside a four-byte character", "a\U0001F600b\nx\n", 4, {"a", "x"}, {true, false}, false},
      {"not UTF-8 before the cut", "ok\n\xff" "abcdef\nx\n", 4, {"ok"}, {false}, true},
      {"not UTF-8 after the cut", "ok\nabcdef\xff\nx\n", 4, {"ok"}, {false}, true},
      {"a character cut short by the line end", "ok\nabcdef\xc3\nx\n", 4, {"ok"}, {false}, true},
      {"a character cut short by the stream end", "ok\nabcdef\xc3", 4, {"ok"}, {false}, true},
      {"a cut line's carriage return is dropped with the rest", "abcdef\r\n", 4, {"abcd"}, {true}, false},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}}) {
      SCOPED_TRACE(c.name + " / step " + std::to_string(step));
      const auto got = cut_lines(c.input, c.keep, step);
      EXPECT_EQ(got.lines, c.lines);
      EXPECT_EQ(got.cut, c.cut);
      EXPECT_EQ(got.ended, c.ended);
    }
  }
}

// A line grown from many reads is delivered holding about its own bytes, not the room its
// growth left behind: queued lines are weighed by what they hold, and a line near the keep
// limit would otherwise hold nearly twice the limit.
TEST(LineCutter, ALongLineHoldsLittleMoreThanItsBytes) {
  constexpr std::size_t kKeep = 1'114'112;
  for (const std::size_t length : {std::size_t{300'000}, std::size_t{1'000'000}, std::size_t{3'000'000}}) {
    SCOPED_TRACE(length);
    LineCutter cutter(kKeep);
    std::size_t capacity = 0;
    std::size_t size = 0;
    const LineCutter::Deliver deliver = [&](std::string line, bool) {
      capacity = line.capacity();
      size = line.size();
      return true;
    };
    const std::string chunk(8192, 'a');
    for (std::size_t fed = 0; fed < length; fed += chunk.size()) {
      ASSERT_TRUE(cutter.feed(std::string_view(chunk).substr(0, std::min(chunk.size(), length - fed)), deliver));
    }
    ASSERT_TRUE(cutter.feed("\n", deliver));
    EXPECT_EQ(size, std::min(length, kKeep));
    EXPECT_LE(capacity, size + std::max<std::size_t>(4096, size / 8));
  }
}

}  // namespace
