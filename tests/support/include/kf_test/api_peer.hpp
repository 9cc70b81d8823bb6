#pragma once
// The Node peer tests/peers/rdp-api-peer.mjs as a child process: it plays the platform's
// API service on loopback. Control lines go to its standard input; its standard output
// reports the port and every request it answered. Ended by its pid.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kf_test/node_peer.hpp"

namespace kf_test {

class ApiPeer {
 public:
  // Starts `node <peers>/rdp-api-peer.mjs args...` and waits (bounded) for its port.
  explicit ApiPeer(const std::vector<std::string>& args = {});
  ApiPeer(const ApiPeer&) = delete;
  ApiPeer& operator=(const ApiPeer&) = delete;
  ~ApiPeer();

  bool ok() const { return peer_.ok(); }
  const std::string& failure() const { return peer_.failure(); }
  std::uint16_t port() const { return peer_.port(); }
  std::string base_url(bool tls = false) const;

  // Sends one control line and waits for its acknowledgement.
  bool control(const nlohmann::json& message);
  bool script(const nlohmann::json& responses) { return control({{"op", "script"}, {"responses", responses}}); }
  bool seed(const nlohmann::json& devices) { return control({{"op", "seed"}, {"devices", devices}}); }
  bool reset() { return control({{"op", "reset"}}); }

  // The next request the peer reported, or nullopt when none came in time.
  std::optional<nlohmann::json> next_request(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Requests reported so far that nobody took yet (waits briefly for stragglers).
  std::vector<nlohmann::json> drain_requests(std::chrono::milliseconds settle = std::chrono::milliseconds(200));

 private:
  NodePeer peer_;
  std::vector<nlohmann::json> pending_requests_;
};

// The value of a request header as the peer reported it (first match, name compared
// without case), or nullopt.
std::optional<std::string> header_of(const nlohmann::json& request, std::string_view name);

}  // namespace kf_test
