// What a queued event weighs: the memory its frame and job id hold as they sit in the
// queue, plus the queue's own share per item, so the queue's bound is a bound on its memory.

#include "kf_core/assistant/device.hpp"
#include "kf_core/assistant/held_text.hpp"

namespace kf_core::assistant::device {

namespace {

// The queue's node, the item's strings and their heap blocks.
constexpr std::size_t kItemOverhead = 128;

}  // namespace

std::size_t event_weight(const std::string& job_id, const std::string& frame) {
  return kItemOverhead + held_bytes(job_id) + held_bytes(frame);
}

}  // namespace kf_core::assistant::device
