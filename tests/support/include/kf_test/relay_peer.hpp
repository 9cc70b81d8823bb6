#pragma once
// The Node relay peer tests/peers/relay-peer.mjs as a child process of the test, driven over
// its control endpoint, with every event line it printed kept for the test to look through.
// Ended by its pid when dropped.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kf_test/node_peer.hpp"

namespace kf_test {

class RelayPeer {
 public:
  explicit RelayPeer(const std::vector<std::string>& args = {});
  RelayPeer(const RelayPeer&) = delete;
  RelayPeer& operator=(const RelayPeer&) = delete;

  bool ok() const { return peer_.ok(); }
  const std::string& failure() const { return peer_.failure(); }
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // POSTs one control command; the answer's JSON (null when the exchange failed, discarded
  // when the answer is no JSON).
  nlohmann::json control(const nlohmann::json& command);

  // The first event (old or new) from index `from` on that satisfies the predicate,
  // waiting up to the timeout for more lines.
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(15),
                                         std::size_t from = 0);
  // The first event of that kind.
  std::optional<nlohmann::json> wait_event(const std::string& kind,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(15),
                                           std::size_t from = 0);
  // The texts of the frames the device sent, waiting until at least `count` have come.
  std::vector<std::string> frames(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(15));

  // Keeps the lines that arrive within the timeout.
  void drain(std::chrono::milliseconds timeout = std::chrono::milliseconds(50));
  const std::vector<nlohmann::json>& events() const { return events_; }
  std::size_t count(const std::string& kind) const;

 private:
  // Reads one line, waiting up to the timeout; false when none came.
  bool read_one(std::chrono::milliseconds timeout);

  NodePeer peer_;
  std::vector<nlohmann::json> events_;
};

}  // namespace kf_test
