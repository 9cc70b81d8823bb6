#include "kf_core/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace kf_core::log {

namespace {

// The one process-wide place events go to. The product installs nothing, so emitting
// costs a relaxed load; a sink is called outside the lock so that it may log itself.
class SinkSlot {
 public:
  Sink exchange(Sink sink) {
    std::scoped_lock lock(mutex_);
    auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    installed_.store(next != nullptr, std::memory_order_release);
    auto previous = std::exchange(sink_, std::move(next));
    return previous ? *previous : Sink{};
  }

  std::shared_ptr<const Sink> current() const {
    if (!installed_.load(std::memory_order_acquire)) return nullptr;
    std::scoped_lock lock(mutex_);
    return sink_;
  }

  bool installed() const { return installed_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Sink> sink_;
  std::atomic<bool> installed_{false};
};

SinkSlot& slot() {
  static SinkSlot instance;
  return instance;
}

// Events are named after the source file relative to the project's root, as in
// "event packages/kf-core/src/net/ws.cpp:120".
std::string_view file_name(const std::source_location& where) {
  std::string_view path = where.file_name();
#ifdef KF_LOG_SOURCE_ROOT
  constexpr std::string_view kRoot = KF_LOG_SOURCE_ROOT;
  if (!kRoot.empty() && path.starts_with(kRoot)) path.remove_prefix(kRoot.size());
#endif
  return path;
}

}  // namespace

Sink set_sink(Sink sink) { return slot().exchange(std::move(sink)); }

bool has_sink() { return slot().installed(); }

void emit(Level level, std::string_view target, std::vector<Field> fields, std::source_location where) {
  const auto sink = slot().current();
  if (!sink) return;
  Event event{level, target, fmt::format("event {}:{}", file_name(where), where.line()), where, std::move(fields)};
  try {
    (*sink)(event);
  } catch (...) {
    // A failing sink must not turn a diagnostic into a failure of the caller.
  }
}

}  // namespace kf_core::log
