#pragma once
// The background remote-desktop service is installed, removed and reported by a separate
// helper executable of the product, kelpforge-rdp-service-install, which sits in the same
// directory as the application's executable. The helper is run through its canonical path
// with exactly one argument ("install", "uninstall" or "status") and prints one JSON
// document on its standard output. It is refused when another user could put a program of
// their own in its place: when it, or any directory above it, may be written by a group or
// by everyone or belongs to someone but root and the current user, or when a symbolic link
// on the way to it belongs to such a user or sits in such a directory (a sticky one will do
// for a link of ours). The links are followed once, by the same walk that checks them, and
// the file that walk reached is what runs.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "rdp/error.hpp"

namespace kelpforge_app_lib::rdp::commands {

using error::RdpError;

inline constexpr std::string_view kInstallerHelperName = "kelpforge-rdp-service-install";

// Bytes kept of each of the helper's output streams.
inline constexpr std::size_t kHelperOutputCap = 4 * 1024 * 1024;

// The answer of the three service commands; JSON members in this order.
struct ServiceStatusResult {
  bool installed = false;
  bool running = false;
  std::string mode = "system";
  std::string detail;

  friend bool operator==(const ServiceStatusResult&, const ServiceStatusResult&) = default;
};

void to_json(nlohmann::ordered_json& out, const ServiceStatusResult& result);

// The path of the running executable as the operating system reports it, or the system
// error's text.
using ExecutablePath = std::function<std::expected<std::filesystem::path, std::string>()>;
std::expected<std::filesystem::path, std::string> current_executable();

// Finds and checks the helper beside executable(), runs it with sub_command and answers its
// output as a JSON value (also after a non-zero exit, when the output is JSON).
std::expected<nlohmann::json, RdpError> run_installer_helper(std::string_view sub_command,
                                                             const ExecutablePath& executable = current_executable);

// The command bodies. Install and uninstall read the status again after the helper reported
// success, and answer that.
std::expected<ServiceStatusResult, RdpError> rdp_service_status(const ExecutablePath& executable = current_executable);
std::expected<ServiceStatusResult, RdpError> rdp_service_install(const ExecutablePath& executable = current_executable);
std::expected<ServiceStatusResult, RdpError> rdp_service_uninstall(
    const ExecutablePath& executable = current_executable);

}  // namespace kelpforge_app_lib::rdp::commands
