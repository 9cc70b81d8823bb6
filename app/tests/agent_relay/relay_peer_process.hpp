#pragma once
// tests/peers/relay-peer.mjs as a child process of the test: its port, its event lines
// and its control endpoint. Ended by its pid.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kf_test/node_peer.hpp"

namespace agent_relay_test {

class RelayPeerProcess {
 public:
  RelayPeerProcess();
  RelayPeerProcess(const RelayPeerProcess&) = delete;
  RelayPeerProcess& operator=(const RelayPeerProcess&) = delete;

  bool ok() const { return peer_.ok(); }
  const std::string& failure() const { return peer_.failure(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(peer_.port()); }

  nlohmann::json control(const nlohmann::json& command);

  // The first event from index `from` on that matches, waiting for more lines up to the timeout.
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(15),
                                         std::size_t from = 0);
  std::optional<nlohmann::json> wait_event(const std::string& kind,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(15),
                                           std::size_t from = 0);
  // Reads the lines that arrive within the timeout.
  void drain(std::chrono::milliseconds timeout);
  std::size_t count(const std::string& kind) const;
  const std::vector<nlohmann::json>& events() const { return events_; }

 private:
  kf_test::NodePeer peer_;
  std::vector<nlohmann::json> events_;
};

}  // namespace agent_relay_test
