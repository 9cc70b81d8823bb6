#pragma once
// tests/peers/relay-peer.mjs as a child process of the test: its port, its event lines
// and its control endpoint. Ended by its pid.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace agent_relay_test {

class RelayPeerProcess {
 public:
  RelayPeerProcess();
  RelayPeerProcess(const RelayPeerProcess&) = delete;
  RelayPeerProcess& operator=(const RelayPeerProcess&) = delete;
  ~RelayPeerProcess();

  bool ok() const { return port_ != 0; }
  const std::string& failure() const { return failure_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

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
  std::optional<std::string> next_line(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffered_;
  std::uint16_t port_ = 0;
  std::string failure_;
  std::vector<nlohmann::json> events_;
};

}  // namespace agent_relay_test
