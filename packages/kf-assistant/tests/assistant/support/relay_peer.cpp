/*
 * Drives a Node script that plays the far end of a relay in tests: commands go to it as HTTP
 * posts, and what it saw comes back as JSON lines. Lines are read when a caller waits or drains,
 * and parsed ones are appended to one event log. The waits search that log before reading more, so
 * an event that an earlier wait read past is still found.
 */
#include "assistant/support/relay_peer.hpp"

#include <thread>

#include "kf_core/util/json.hpp"

namespace kf_test {

namespace {
using Clock = std::chrono::steady_clock;
}

RelayPeer::RelayPeer(const std::vector<std::string>& args) : peer_(std::make_unique<NodePeer>("relay-peer.mjs", args)) {
  client_.user_agent = "relay-peer-test";
  client_.connect_timeout = std::chrono::seconds(5);
  client_.http_timeout = std::chrono::seconds(10);
}

std::string RelayPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(peer_->port()); }

nlohmann::json RelayPeer::control(const nlohmann::json& command) {
  kf_core::net::http::Request request;
  request.method = kf_core::net::http::Method::Post;
  request.json_body(command);
  auto response = client_.request(base_url() + "/control", std::move(request));
  // A failed request gives a null value and an unparsable reply a discarded one; neither throws
  // here.
  if (!response) return nullptr;
  return nlohmann::json::parse(response->body, nullptr, false);
}

bool RelayPeer::read_one(std::chrono::milliseconds timeout) {
  auto line = peer_->next_line(timeout);
  if (!line) return false;
  auto value = nlohmann::json::parse(*line, nullptr, false);
  // A line that is not JSON is dropped but still counts as read, so true does not mean the log
  // grew.
  if (!value.is_discarded()) events_.push_back(std::move(value));
  return true;
}

void RelayPeer::drain(std::chrono::milliseconds timeout) {
  // The timeout starts afresh for each line, so the whole drain can last longer than it.
  while (read_one(timeout)) {
  }
}

std::optional<nlohmann::json> RelayPeer::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                                  std::chrono::milliseconds timeout, std::size_t from) {
  const auto deadline = Clock::now() + timeout;
  // An index stays good while read_one() appends to the log, and no event is tested twice.
  std::size_t next = from;
  for (;;) {
    for (; next < events_.size(); ++next) {
      if (match(events_[next])) return events_[next];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // read_one() may give up before the time is over; the pause keeps that from becoming a busy
    // loop.
    if (!read_one(left)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<nlohmann::json> RelayPeer::wait_event(const std::string& kind, std::chrono::milliseconds timeout,
                                                    std::size_t from) {
  return wait_for([&](const nlohmann::json& e) { return e.value("event", "") == kind; }, timeout, from);
}

std::vector<std::string> RelayPeer::frames(std::size_t count, std::chrono::milliseconds timeout) {
  const auto collect = [&] {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.value("event", "") == "frame") out.push_back(e.value("text", ""));
    }
    return out;
  };
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto out = collect();
    // The result can hold more than count frames, or fewer once the time is up.
    if (out.size() >= count) return out;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return out;
    if (!read_one(left)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::size_t RelayPeer::count(const std::string& kind) const {
  std::size_t n = 0;
  for (const auto& e : events_) n += e.value("event", "") == kind ? 1 : 0;
  return n;
}

}  // namespace kf_test
