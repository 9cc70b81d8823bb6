#pragma once
// The memory a text holds on the heap, and giving back what a text grown piece by piece
// (a line read in chunks, a frame written member by member) keeps beyond its bytes: a
// string that doubles its room as it grows can hold nearly twice its length, and queues
// that weigh what they hold count that room too.

#include <cstddef>
#include <string>

namespace kf_core::assistant {

// Room past the bytes that is worth a copy to give back: at least this much, and more
// than an eighth of the text.
inline constexpr std::size_t kSlackWorthGivingBack = 4096;

// What the text keeps allocated (its capacity, not only its length).
inline std::size_t held_bytes(const std::string& text) { return text.capacity(); }

// Shrinks the text to its length when the room it keeps beyond that is worth a copy.
inline void give_back_slack(std::string& text) {
  const std::size_t slack = text.capacity() - text.size();
  if (slack > kSlackWorthGivingBack && slack > text.size() / 8) text.shrink_to_fit();
}

}  // namespace kf_core::assistant
