#pragma once
// The single-instance plug-in. The first instance listens on a Unix-domain socket named after
// the application identifier; a later launch connects, hands over its arguments and working
// directory, and ends with status 0 before any window exists.
//
// Socket: "$XDG_RUNTIME_DIR/<id>_si.sock" when XDG_RUNTIME_DIR is set and is a directory of
// this user with mode 0700, else "/tmp/<id>_si.sock"; <id> is the identifier with every "."
// and "-" replaced by "_". Behind each comes a short name ("kf-<8 hex digits of the
// identifier's SHA-256>.sock") in the same folder, used where the full name does not fit
// into a socket address or cannot be used, then the "/tmp" forms, and last the two names in
// a folder of this user's own ("<user cache folder>/<identifier>.instance", made with mode
// 0700 when every earlier form was unusable): a launch that cannot use one form (a folder it
// cannot write, another user's entry at the name or at its lock file) tries the next, so
// another user can switch the guard off by no name they hold, and every launch goes through
// the forms in the same order. The take-over of a path is serialised by a lock file beside it
// ("<path>.lock", flock), which the instance holds for its life; a socket is removed only
// after a connection to it failed under that lock, so launches started at the same moment
// end with one instance and every other one handing over.
//
// A launch connects only to a socket of this user (never through a link) in a folder where
// nobody else can replace it (every folder on the way owned by root or this user and writable
// by nobody else unless sticky, as /tmp is), and only to a peer running as this user. The
// hand-over: the instance greets (handover_greeting), the launch sends its message and shuts
// its side, the instance answers "ok\n" once it has taken the message. A peer that does not
// greet is no instance of ours and gets nothing; a launch counts as handed over only with the
// answer, and fails (Error::HandOverFailed) when an instance of ours greeted but did not take
// it, or when the message is beyond kMaxHandoverBytes. A client that does not send its message
// within the read timeout is dropped. The listener runs on its own thread and calls the
// callback there, one launch at a time.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/un.h>

#include "kf_core/util/unique_fd.hpp"
#include "kf_webview/plugin.hpp"

namespace kf_webview::plugins {

using SecondInstanceCallback = std::function<void(AppHandle app, std::vector<std::string> args, std::string cwd)>;

// Room for every argument list the kernel lets a process start with.
inline constexpr std::size_t kMaxHandoverBytes = 16 * 1024 * 1024;

struct Handover {
  std::vector<std::string> args;  // program path first
  std::string cwd;
  friend bool operator==(const Handover&, const Handover&) = default;
};

// The hand-over message: one compact JSON object {"args":[...],"cwd":"..."}.
std::string encode_handover(const Handover& handover);
[[nodiscard]] std::optional<Handover> decode_handover(std::string_view message);

// What an instance first says on every connection; a launch sends nothing to a peer that does
// not say it.
std::string handover_greeting(std::string_view identifier);

// The shared socket paths for an identifier, in the order launches try them; runtime_dir is
// $XDG_RUNTIME_DIR (nullptr when unset). Never empty.
std::vector<std::string> single_instance_socket_paths(std::string_view identifier, const char* runtime_dir);
// The first of them.
std::string single_instance_socket_path(std::string_view identifier, const char* runtime_dir);
// The folder of this user's own whose forms come last; empty without a user cache folder.
std::string single_instance_own_folder(std::string_view identifier);

struct SingleInstanceOptions {
  // Overrides the socket paths (tests): socket_path, then the fallback forms in order; an
  // empty socket_path means single_instance_socket_paths().
  std::string socket_path;
  std::chrono::milliseconds client_timeout{2000};  // a connected peer must send within this
  std::vector<std::string> fallback_socket_paths = {};
  // The folder of this user's own, made when missing, whose forms come after all others; empty
  // means single_instance_own_folder() without socket_path, and none with it.
  std::string own_folder = {};
  // The largest hand-over message either end takes (tests make it small).
  std::size_t max_handover_bytes = kMaxHandoverBytes;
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
  // Binds and listens at path, holding its lock, greeting every peer; false when that fails.
  [[nodiscard]]
  bool listen_at(AppHandle app, const std::string& path, const sockaddr_un& addr, const std::string& greeting,
                 kf_core::util::UniqueFd lock);

  SecondInstanceCallback callback_;
  SingleInstanceOptions options_;
  std::string listening_path_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace kf_webview::plugins
