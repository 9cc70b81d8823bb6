/*
 * Talks to the peer over two channels: commands go out as HTTP POSTs to its control endpoint, and
 * its output lines come back as JSON events. Nothing reads in the background, so events_ grows
 * only while wait_for runs, directly or through wait_event and drain, and count sees just what
 * those calls have read so far.
 */
#include "agent_relay/relay_peer_process.hpp"

#include <utility>

#include "kf_core/net/http_client.hpp"

namespace agent_relay_test {

RelayPeerProcess::RelayPeerProcess() : peer_("relay-peer.mjs") {}

nlohmann::json RelayPeerProcess::control(const nlohmann::json& command) {
  kf_core::net::HttpClient client;
  client.user_agent = "relay-peer-test";
  client.connect_timeout = std::chrono::seconds(5);
  client.http_timeout = std::chrono::seconds(10);
  kf_core::net::http::Request request;
  request.method = kf_core::net::http::Method::Post;
  request.json_body(command);
  auto response = client.request(base_url() + "/control", std::move(request));
  // A failed request gives JSON null, while a body that is not JSON gives a discarded value,
  // because exceptions are switched off in the parse.
  if (!response) return nullptr;
  return nlohmann::json::parse(response->body, nullptr, false);
}

std::optional<nlohmann::json> RelayPeerProcess::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                                         std::chrono::milliseconds timeout, std::size_t from) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  // `next` is kept across reads, so match sees an event once; events already stored are tried
  // first, even with a zero timeout.
  for (std::size_t next = from;;) {
    for (; next < events_.size(); ++next) {
      if (match(events_[next])) return events_[next];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (auto line = peer_.next_line(left)) {
      auto value = nlohmann::json::parse(*line, nullptr, false);
      if (!value.is_discarded()) events_.push_back(std::move(value));
    }
  }
}

std::optional<nlohmann::json> RelayPeerProcess::wait_event(const std::string& kind, std::chrono::milliseconds timeout,
                                                           std::size_t from) {
  return wait_for([&](const nlohmann::json& e) { return e.value("event", "") == kind; }, timeout, from);
}

// Starting past the stored events with a match that is never true makes wait_for read on until the
// deadline.
void RelayPeerProcess::drain(std::chrono::milliseconds timeout) {
  (void)wait_for([](const nlohmann::json&) { return false; }, timeout, events_.size());
}

std::size_t RelayPeerProcess::count(const std::string& kind) const {
  std::size_t n = 0;
  for (const auto& e : events_) n += e.value("event", "") == kind ? 1 : 0;
  return n;
}

}  // namespace agent_relay_test
