#pragma once
// Splits a tool's output stream into lines as its bytes arrive. A line ends at a line
// feed; the line feed and a carriage return right before it are removed; the last line
// without a line feed counts as a line. A line longer than the keep limit is cut: its
// first bytes (up to the limit, at a character boundary) are kept and the rest is only
// checked for UTF-8 and then dropped, so a line of any length costs at most the limit.
// A line that is not UTF-8 as a whole ends the stream: it and everything after it are
// not delivered.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kf_core::assistant::detail {

class LineCutter {
 public:
  // Takes a finished line; false stops the stream (nothing more is delivered).
  using Deliver = std::function<bool(std::string line, bool cut)>;

  explicit LineCutter(std::size_t keep_bytes) : keep_(keep_bytes) {}

  // False once the stream has ended: a line was not UTF-8, or Deliver said stop.
  [[nodiscard]] bool feed(std::string_view bytes, const Deliver& deliver);
  // The last line, when bytes of it are pending. Same result as feed.
  [[nodiscard]] bool finish(const Deliver& deliver);

 private:
  void add(std::string_view segment);
  // Room for n more kept bytes, grown as a string grows but never past the keep limit.
  void make_room(std::size_t n);
  [[nodiscard]] bool end_line(const Deliver& deliver, bool at_line_feed);

  std::size_t keep_;
  std::string line_;   // the kept bytes of the current line
  bool cut_ = false;   // the current line went past the limit
  std::string carry_;  // bytes of an unfinished character at the end of what was dropped
  bool dropped_invalid_ = false;
};

// How much of the run that a cut ends a cut line loses at most (see drop_cut_run).
inline constexpr std::size_t kCutRunBytes = 65'536;

// The most a line cut at `keep_bytes` loses of the run its cut ends: a quarter of what it
// kept, within 1 KiB (room for any token) and kCutRunBytes. So a short kept line (a failing
// tool's standard-error line) keeps most of itself when it is one long run.
constexpr std::size_t cut_run_bound(std::size_t keep_bytes) {
  constexpr std::size_t kLeast = 1024;
  const std::size_t quarter = keep_bytes / 4;
  return quarter < kLeast ? kLeast : quarter > kCutRunBytes ? kCutRunBytes : quarter;
}

// A cut line without the run of text that the cut ends: what follows its last white space
// or JSON quote, comma, bracket or brace, up to `most` bytes of it. A secret that the cut
// splits is no longer whole, so no rule finds its first part; it goes with the rest of the
// line instead of leaving in the clear.
void drop_cut_run(std::string& line, std::size_t most);

}  // namespace kf_core::assistant::detail
