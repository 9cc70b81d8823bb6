/*
 * Runs the relay on a thread of its own and gives the caller a handle that never blocks. start()
 * moves the options into the thread and shares a finished mark with it; the body serves, logs a
 * failure, releases what it holds and then sets the mark. The handle may go first, since the mark
 * belongs to both sides.
 */
#include "agent_relay/relay_thread.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>

#include "kf_core/log.hpp"

namespace kelpforge_app_lib::agent_relay {

namespace {

constexpr std::string_view kLogTarget = "kelpforge_app_lib::agent_relay";

void relay_thread_body(kf_core::assistant::serve_impl::ServeOptions options,
                       std::shared_ptr<kf_core::assistant::StopSignal> stop,
                       const std::shared_ptr<std::atomic<bool>>& finished) {
  ::pthread_setname_np(::pthread_self(), kRelayThreadName);
  // An exception that left the thread's function would end the whole process, so each kind is
  // logged here instead.
  try {
    auto result = kf_core::assistant::serve_impl::serve(options, stop);
    if (!result) kf_core::log::warn(kLogTarget, "agent-relay handler exited", {{"error", result.error().message()}});
  } catch (const std::exception& e) {
    kf_core::log::warn(kLogTarget, "agent-relay handler exited", {{"error", e.what()}});
  } catch (...) {
    kf_core::log::warn(kLogTarget, "agent-relay handler exited", {{"error", "unknown failure"}});
  }
  {
    // The options go (and their token is wiped) before the thread reports itself finished.
    const auto released = std::move(options);
  }
  stop.reset();
  // Pairs with the acquire load in is_finished(): whoever sees true also sees the releases above
  // as done.
  finished->store(true, std::memory_order_release);
}

}  // namespace

std::expected<RelayThread, RelayError> RelayThread::start(kf_core::assistant::serve_impl::ServeOptions options,
                                                           std::shared_ptr<kf_core::assistant::StopSignal> stop) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([options = std::move(options), stop = std::move(stop), finished]() mutable {
      relay_thread_body(std::move(options), std::move(stop), finished);
    });
    return RelayThread(std::move(thread), std::move(finished));
  } catch (const std::system_error& e) {
    return std::unexpected(RelayError::ThreadNotStarted{e.code().value()});
  }
}

RelayThread& RelayThread::operator=(RelayThread&& other) noexcept {
  if (this != &other) {
    // Assigning to a std::thread that is still joinable calls std::terminate, so the old thread is
    // let go first. A finished thread counts as joinable too.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    finished_ = std::move(other.finished_);
  }
  return *this;
}

RelayThread::~RelayThread() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace kelpforge_app_lib::agent_relay
