#include "rdp/service_helper.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "kf_core/util/child_process.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/os_error.hpp"
#include "kf_core/util/quoted_literal.hpp"
#include "kf_core/util/unicode.hpp"
#include "kf_core/util/utf8.hpp"
#include "rdp/checks.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

namespace fs = std::filesystem;
using kf_core::util::os_error_text;
using Json = nlohmann::json;

constexpr mode_t kWorldWritable = 0002;
constexpr mode_t kGroupWritable = 0020;
// Links followed at most on the way to the helper, as the system's own resolution allows.
constexpr int kMaxLinkHops = 40;

// The parent as the walk up a path sees it: none for a path without a component to drop
// ("/", "").
std::optional<fs::path> parent_of(const fs::path& path) {
  if (!path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

std::expected<fs::path, std::string> canonical_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(os_error_text(errno));
  return fs::path(resolved.get());
}

// what is "directory", "file" or "link"; problem says what makes it unsafe.
std::expected<void, RdpError> refuse(std::string_view what, const fs::path& path, std::string_view problem) {
  return session_error(fmt::format(
      "refusing to run installer helper: {} {} is {}; a local user could plant a malicious binary there", what,
      path.string(), problem));
}

// Only root and the user running the application may replace what they own.
std::expected<void, RdpError> check_owner(std::string_view what, const fs::path& path, const struct stat& info) {
  if (info.st_uid == 0 || info.st_uid == ::geteuid()) return {};
  return refuse(what, path, fmt::format("owned by another user (uid {})", info.st_uid));
}

// A directory or file on the helper's path must be closed to every other user: neither
// everyone nor a group may write to it, and it belongs to root or to us. The sticky bit does
// not help: whoever may write to a directory may also add a file to it.
std::expected<void, RdpError> check_closed(std::string_view what, const fs::path& path, const struct stat& info) {
  const mode_t mode = info.st_mode & 07777;
  if ((mode & kWorldWritable) != 0) return refuse(what, path, fmt::format("world-writable (mode {:o})", mode));
  if ((mode & kGroupWritable) != 0) return refuse(what, path, fmt::format("group-writable (mode {:o})", mode));
  return check_owner(what, path, info);
}

std::unexpected<RdpError> resolve_failure(const std::string& error_text) {
  return session_error(fmt::format("resolve installer helper path: {}", error_text));
}

// Every symbolic link met on the way from the path beside the executable to the helper,
// links of the directories on the way included, must belong to root or to us: whoever owns
// a link decides where it points. (A link's own directory may be open to all when it is
// sticky, as /tmp is: there only the link's owner may replace it.)
std::expected<void, RdpError> check_links(const fs::path& start) {
  std::vector<std::string> pending;  // the components still to walk, the next one last
  const auto push = [&](const fs::path& path) {
    const std::size_t at = pending.size();
    for (const auto& part : path.relative_path()) pending.push_back(part.string());
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(at), pending.end());
  };
  std::error_code ec;
  const fs::path absolute = fs::absolute(start, ec);
  if (ec) return resolve_failure(os_error_text(ec.value()));
  push(absolute);
  fs::path at = absolute.root_path();
  int hops = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      at = at.parent_path();
      continue;
    }
    fs::path next = at / part;
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) return resolve_failure(os_error_text(errno));
    if (!S_ISLNK(info.st_mode)) {
      at = std::move(next);
      continue;
    }
    if (auto ok = check_owner("link", next, info); !ok) return ok;
    if (++hops > kMaxLinkHops) return resolve_failure(os_error_text(ELOOP));
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return resolve_failure(os_error_text(ec.value()));
    if (target.is_absolute()) at = target.root_path();
    push(target);
  }
  return {};
}

// Every directory from the one holding the helper up to the root, then the helper itself.
std::expected<void, RdpError> check_location(const fs::path& helper) {
  std::optional<fs::path> dir = parent_of(helper);
  while (dir) {
    struct stat info {};
    if (::stat(dir->c_str(), &info) != 0) {
      return session_error(fmt::format("stat installer-helper ancestor {}: {}", dir->string(), os_error_text(errno)));
    }
    if (auto ok = check_closed("directory", *dir, info); !ok) return ok;
    auto next = parent_of(*dir);
    if (next && *next == *dir) break;
    dir = std::move(next);
  }
  struct stat info {};
  if (::stat(helper.c_str(), &info) != 0) return resolve_failure(os_error_text(errno));
  return check_closed("file", helper, info);
}

// The helper's canonical path, once it is found and it, the links on the way and its
// directories pass.
std::expected<fs::path, RdpError> locate_helper(const ExecutablePath& executable) {
  auto exe = executable();
  if (!exe) return session_error(fmt::format("current_exe: {}", exe.error()));
  auto dir = parent_of(*exe);
  if (!dir) return session_error("current_exe has no parent");
  const fs::path joined = *dir / kInstallerHelperName;
  struct stat info {};
  if (::stat(joined.c_str(), &info) != 0) {
    return session_error(fmt::format("installer helper not found at {}", joined.string()));
  }
  auto canonical = canonical_path(joined);
  if (!canonical) return resolve_failure(canonical.error());
  if (!canonical->is_absolute()) return session_error("installer helper path is not absolute after canonicalization");
  if (auto ok = check_links(joined); !ok) return std::unexpected(ok.error());
  if (auto ok = check_location(*canonical); !ok) return std::unexpected(ok.error());
  return std::move(*canonical);
}

std::string exit_code_text(const std::optional<int>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

// The "kind" member when the output is an object holding a text there.
const std::string* kind_of(const Json& output) {
  if (!output.is_object()) return nullptr;
  auto it = output.find("kind");
  if (it == output.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

ServiceStatusResult status_from(const Json& fields) {
  ServiceStatusResult result;
  if (!fields.is_object()) return result;
  const auto flag = [&](std::string_view name) {
    auto it = fields.find(name);
    return it != fields.end() && it->is_boolean() && it->get<bool>();
  };
  const auto text = [&](std::string_view name) -> const std::string* {
    auto it = fields.find(name);
    return it != fields.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  result.installed = flag("installed");
  result.running = flag("running");
  if (const auto* mode = text("mode")) result.mode = *mode;
  if (const auto* detail = text("detail")) result.detail = *detail;
  return result;
}

// Install or uninstall, then the status that follows it.
std::expected<ServiceStatusResult, RdpError> change_service(std::string_view sub_command, std::string_view done_kind,
                                                            std::string_view failure, const ExecutablePath& executable) {
  auto output = run_installer_helper(sub_command, executable);
  if (!output) return std::unexpected(std::move(output.error()));
  const std::string* kind = kind_of(*output);
  if (kind && *kind == "error") {
    auto message = output->find("message");
    const bool has_text = message != output->end() && message->is_string();
    return session_error(
        fmt::format("{}: {}", failure, has_text ? message->get<std::string>() : std::string("(no message)")));
  }
  if (kind && *kind == done_kind) return rdp_service_status(executable);
  return session_error(fmt::format("unexpected installer output: {}",
                                   kind ? fmt::format("Some({})", kf_core::util::quoted_literal(*kind)) : std::string("None")));
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const ServiceStatusResult& result) {
  out = nlohmann::ordered_json::object();
  out["installed"] = result.installed;
  out["running"] = result.running;
  out["mode"] = result.mode;
  out["detail"] = result.detail;
}

std::expected<fs::path, std::string> current_executable() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return path;
}

std::expected<Json, RdpError> run_installer_helper(std::string_view sub_command, const ExecutablePath& executable) {
  auto helper = locate_helper(executable);
  if (!helper) return std::unexpected(std::move(helper.error()));

  auto ran = kf_core::util::run_to_completion(helper->string(), {std::string(sub_command)}, kHelperOutputCap);
  if (!ran) return session_error(fmt::format("spawn installer helper: {}", os_error_text(ran.error())));
  // What was kept of a longer output is no document, whatever it looks like.
  if (ran->stdout_over_cap) {
    return session_error(fmt::format("installer helper output exceeds cap of {} bytes", kHelperOutputCap));
  }

  auto parsed = kf_core::util::json::parse_strict(ran->stdout_bytes);
  if (parsed) return std::move(*parsed);
  if (ran->exit_code == 0) {
    return session_error(fmt::format("parse installer helper output: {}; stdout was: {}", parsed.error(),
                                     kf_core::util::to_valid_utf8(ran->stdout_bytes)));
  }
  const std::string stderr_text = kf_core::util::to_valid_utf8(ran->stderr_bytes);
  return session_error(fmt::format("installer helper exited {}: {}", exit_code_text(ran->exit_code),
                                   kf_core::util::trim_white_space(stderr_text)));
}

std::expected<ServiceStatusResult, RdpError> rdp_service_status(const ExecutablePath& executable) {
  auto output = run_installer_helper("status", executable);
  if (!output) return std::unexpected(std::move(output.error()));
  const std::string* kind = kind_of(*output);
  if (!kind || *kind != "status") {
    return session_error(fmt::format("unexpected status output: {}", kf_core::util::json::dump(*output)));
  }
  auto nested = output->find("status");
  return status_from(nested != output->end() ? *nested : *output);
}

std::expected<ServiceStatusResult, RdpError> rdp_service_install(const ExecutablePath& executable) {
  return change_service("install", "installed", "install failed", executable);
}

std::expected<ServiceStatusResult, RdpError> rdp_service_uninstall(const ExecutablePath& executable) {
  return change_service("uninstall", "uninstalled", "uninstall failed", executable);
}

}  // namespace kelpforge_app_lib::rdp::commands
