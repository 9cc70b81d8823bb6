/*
 * Drives a Node script as an API peer by exchanging JSON lines with it: control messages go out,
 * acknowledgements and request events come back. Both kinds of reply share one stream, so request
 * events that arrive while control() waits for its acknowledgement are parked in
 * pending_requests_, and next_request() hands those out, oldest first, before it reads more.
 */
#include "kf_test/api_peer.hpp"

#include <strings.h>

#include <algorithm>

namespace kf_test {

namespace {
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}
}  // namespace

ApiPeer::ApiPeer(const std::vector<std::string>& args) : peer_("rdp-api-peer.mjs", args) {}

ApiPeer::~ApiPeer() = default;

std::string ApiPeer::base_url(bool tls) const {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

// The message must carry a string "op", because the matching reply is the one whose "ack" equals
// it; replies that are neither that nor a request are dropped.
bool ApiPeer::control(const nlohmann::json& message) {
  if (!peer_.write_line(message.dump())) return false;
  const std::string op = message.at("op").get<std::string>();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    auto reply = peer_.next_json(left_until(deadline));
    if (!reply) return false;
    if (reply->value("ack", "") == op) return true;
    if (reply->value("event", "") == "request") pending_requests_.push_back(std::move(*reply));
  }
  return false;
}

std::optional<nlohmann::json> ApiPeer::next_request(std::chrono::milliseconds timeout) {
  if (!pending_requests_.empty()) {
    nlohmann::json first = std::move(pending_requests_.front());
    pending_requests_.erase(pending_requests_.begin());
    return first;
  }
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    auto line = peer_.next_json(left_until(deadline));
    if (!line) return std::nullopt;
    if (line->value("event", "") == "request") return line;
  }
  return std::nullopt;
}

// The settle time starts anew for each request, so draining ends after the first quiet gap of that
// length.
std::vector<nlohmann::json> ApiPeer::drain_requests(std::chrono::milliseconds settle) {
  std::vector<nlohmann::json> out = std::move(pending_requests_);
  pending_requests_.clear();
  while (auto request = next_request(settle)) out.push_back(std::move(*request));
  return out;
}

std::optional<std::string> header_of(const nlohmann::json& request, std::string_view name) {
  for (const auto& pair : request.at("headers")) {
    const std::string key = pair.at(0).get<std::string>();
    // The sizes are compared first because strncasecmp looks at key.size() characters only: "Host"
    // would otherwise match the name "Hostname".
    if (key.size() == name.size() && ::strncasecmp(key.c_str(), std::string(name).c_str(), key.size()) == 0) {
      return pair.at(1).get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace kf_test
