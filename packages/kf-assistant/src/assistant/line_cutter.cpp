#include "assistant/line_cutter.hpp"

#include <algorithm>

#include "kf_core/assistant/held_text.hpp"
#include "kf_core/util/utf8.hpp"

namespace kf_core::assistant::detail {

void drop_cut_run(std::string& line, std::size_t most) {
  static constexpr std::string_view kBreaks = " \t\r\n\v\f\",[]{}";
  const std::size_t floor = line.size() > most ? line.size() - most : 0;
  std::size_t end = line.size();
  while (end > floor && kBreaks.find(line[end - 1]) == std::string_view::npos) --end;
  // A bounded drop may end inside a character: it goes whole.
  while (end > 0 && end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  line.resize(end);
}

void LineCutter::make_room(std::size_t n) {
  if (line_.size() + n <= line_.capacity() || 2 * line_.capacity() <= keep_) return;  // doubling stays within
  // Doubling would pass the limit: the line gets room for exactly the limit instead.
  std::string kept;
  kept.reserve(keep_);
  kept.append(line_);
  line_.swap(kept);
}

void LineCutter::add(std::string_view segment) {
  if (segment.empty()) return;
  if (!cut_) {
    const std::size_t room = keep_ - line_.size();
    make_room(std::min(room, segment.size()));
    if (segment.size() <= room) {
      line_.append(segment);
      return;
    }
    line_.append(segment.substr(0, room));
    segment.remove_prefix(room);
    cut_ = true;
    // A character split by the cut leaves the kept part and is checked with the rest.
    const std::size_t tail = util::unfinished_utf8_tail(line_);
    carry_.assign(line_, line_.size() - tail, tail);
    line_.erase(line_.size() - tail);  // only shrinks (GCC 12 warns about resize's growing path)
  }
  std::string data = std::move(carry_);
  data.append(segment);
  const std::size_t tail = util::unfinished_utf8_tail(data);
  if (!util::is_valid_utf8(std::string_view(data).substr(0, data.size() - tail))) dropped_invalid_ = true;
  carry_.assign(data, data.size() - tail, tail);
}

bool LineCutter::end_line(const Deliver& deliver, bool at_line_feed) {
  if (at_line_feed && !cut_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
  const bool valid = util::is_valid_utf8(line_) && (!cut_ || (!dropped_invalid_ && carry_.empty()));
  if (!valid) return false;
  std::string line = std::move(line_);
  give_back_slack(line);  // what the line's growth left it goes back before the line waits in a queue
  const bool cut = cut_;
  line_ = std::string();
  cut_ = false;
  carry_.clear();
  dropped_invalid_ = false;
  return deliver(std::move(line), cut);
}

bool LineCutter::feed(std::string_view bytes, const Deliver& deliver) {
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      add(bytes);
      return true;
    }
    add(bytes.substr(0, nl));
    bytes.remove_prefix(nl + 1);
    if (!end_line(deliver, true)) return false;
  }
  return true;
}

bool LineCutter::finish(const Deliver& deliver) {
  // Bytes of a line are pending when some were kept or the line was cut.
  if (line_.empty() && !cut_) return true;
  return end_line(deliver, false);
}

}  // namespace kf_core::assistant::detail
