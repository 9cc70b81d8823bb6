// What a queued event weighs: the bytes of its frame and job id as they sit in the queue,
// plus the queue's own share per item, so the queue's bound is a bound on its memory.

#include "kf_core/assistant/device.hpp"

namespace kf_core::assistant::device {

namespace {

// The queue's node, the item's strings and their heap blocks.
constexpr std::size_t kItemOverhead = 128;

}  // namespace

std::size_t event_weight(std::string_view job_id, std::string_view frame) {
  return kItemOverhead + job_id.size() + frame.size();
}

}  // namespace kf_core::assistant::device
