#pragma once
// A Node peer script from tests/peers, started as a child process. It prints one JSON
// line {"port": N} when it listens, then JSON event lines; control lines go to its standard
// input. Ended by its pid (its input is closed first, for peers that end with it).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kf_core/util/unique_fd.hpp"

namespace kf_test {

std::string peers_dir();

class NodePeer {
 public:
  // Starts `node <peers_dir>/<script> args...` (an absolute script path is taken as it is) and
  // waits (bounded) for its port line.
  NodePeer(const std::string& script, const std::vector<std::string>& args = {});
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;
  ~NodePeer();

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& failure() const { return failure_; }
  // The next stdout line, or nullopt on timeout / EOF.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next stdout line that is JSON, skipping any other, or nullopt on timeout / EOF.
  std::optional<nlohmann::json> next_json(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Writes one line (a newline is added) to the peer's standard input; false when the peer
  // is gone.
  bool write_line(std::string_view line);

 private:
  pid_t pid_ = -1;
  kf_core::util::UniqueFd in_fd_;
  kf_core::util::UniqueFd out_fd_;
  std::string buffered_;
  std::uint16_t port_ = 0;
  std::string failure_;
};

}  // namespace kf_test
