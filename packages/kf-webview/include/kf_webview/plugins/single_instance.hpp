#pragma once
// The single-instance plug-in. The first instance listens on a Unix-domain socket named after
// the application identifier; a later launch connects, hands over its arguments and working
// directory, and ends with status 0 before any window exists.
//
// Socket: "$XDG_RUNTIME_DIR/<id>_si.sock" when XDG_RUNTIME_DIR is set and is a directory of
// this user with mode 0700, else "/tmp/<id>_si.sock"; <id> is the identifier with every "."
// and "-" replaced by "_". Where that path would not fit into a socket address, a short name
// ("kf-<8 hex digits of the identifier's SHA-256>.sock") in the same private folder is
// used, then the "/tmp" form, so a long folder never leaves the program unguarded. Both ends check that the peer runs as this user (SO_PEERCRED); a
// stale path is removed only when it is a socket; the hand-over message is capped at 64 KiB
// and a client that does not send it within the read timeout is dropped. The listener runs
// on its own thread and calls the callback there, one launch at a time.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kf_webview/plugin.hpp"

namespace kf_webview::plugins {

using SecondInstanceCallback = std::function<void(AppHandle app, std::vector<std::string> args, std::string cwd)>;

inline constexpr std::size_t kMaxHandoverBytes = 64 * 1024;

struct Handover {
  std::vector<std::string> args;  // program path first
  std::string cwd;
  friend bool operator==(const Handover&, const Handover&) = default;
};

// The hand-over message: one compact JSON object {"args":[...],"cwd":"..."}.
std::string encode_handover(const Handover& handover);
std::optional<Handover> decode_handover(std::string_view message);

// The socket path for an identifier; runtime_dir is $XDG_RUNTIME_DIR (nullptr when unset).
std::string single_instance_socket_path(std::string_view identifier, const char* runtime_dir);

struct SingleInstanceOptions {
  // Overrides the socket path (tests); empty means single_instance_socket_path().
  std::string socket_path;
  std::chrono::milliseconds client_timeout{2000};  // a connected peer must send within this
};

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback, SingleInstanceOptions options = {});
  ~SingleInstancePlugin() override;  // stops and joins the listener thread

  std::string_view name() const override { return "single-instance"; }
  std::expected<SetupOutcome, Error> setup(AppHandle app, const kf_core::util::json::Value& config) override;
  void on_exit(AppHandle app) override;  // removes the socket path

  // The path in use once set-up has chosen it; empty when running without the guard.
  const std::string& listening_path() const { return listening_path_; }

 private:
  struct Listener;
  SecondInstanceCallback callback_;
  SingleInstanceOptions options_;
  std::string listening_path_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace kf_webview::plugins
