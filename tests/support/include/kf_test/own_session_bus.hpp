#pragma once
// A D-Bus session bus of the test's own, at a fixed address in a folder of the test, with a
// gnome-keyring-daemon on it whose login keyring (unlocked) lives in that folder too; it can be
// restarted at the same address, as a session bus restarts under a running application. Meant
// for a child process of its own (kf_test::ChildEnv::Plain): start() points this process's
// DBUS_SESSION_BUS_ADDRESS at the bus and leaves it there.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace kf_test {

class OwnSessionBus {
 public:
  // Starts the bus and the keyring daemon; the error says what did not start.
  static std::expected<std::unique_ptr<OwnSessionBus>, std::string> start(const std::filesystem::path& dir);
  ~OwnSessionBus();

  // Ends the keyring daemon and the bus, then starts both again at the same address with the
  // same keyring files.
  std::expected<void, std::string> restart();

 private:
  explicit OwnSessionBus(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::expected<void, std::string> start_both();
  void end_both();

  std::filesystem::path dir_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

}  // namespace kf_test
