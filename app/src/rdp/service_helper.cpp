#include "rdp/service_helper.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "kf_core/util/child_process.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/os_error.hpp"
#include "kf_core/util/quoted_literal.hpp"
#include "kf_core/util/unicode.hpp"
#include "kf_core/util/unique_fd.hpp"
#include "kf_core/util/utf8.hpp"
#include "rdp/checks.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

namespace fs = std::filesystem;
using kf_core::util::os_error_text;
using Json = nlohmann::json;
using kf_core::util::UniqueFd;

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

// what is "directory", "file" or "link"; problem says what makes it unsafe.
std::expected<void, RdpError> refuse(std::string_view what, const fs::path& path, std::string_view problem) {
  return session_error(fmt::format(
      "refusing to run installer helper: {} {} is {}; a local user could plant a malicious binary there", what,
      path.string(), problem));
}

bool ours(const struct stat& info) { return info.st_uid == 0 || info.st_uid == ::geteuid(); }

// Only root and the user running the application may replace what they own.
std::expected<void, RdpError> check_owner(std::string_view what, const fs::path& path, const struct stat& info) {
  if (ours(info)) return {};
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

// The directory that holds a link (of ours: its owner was checked first) decides as much as
// the link itself, since whoever may change the directory may put another link in its place.
// It is held to the rule of the helper's own directories, with one exception: in a sticky
// directory, such as /tmp, only the link's owner (and the directory's) may replace it.
std::expected<void, RdpError> check_link_folder(const fs::path& path, const struct stat& info) {
  if ((info.st_mode & S_ISVTX) != 0) return check_owner("directory", path, info);
  return check_closed("directory", path, info);
}

std::unexpected<RdpError> resolve_failure(const std::string& error_text) {
  return session_error(fmt::format("resolve installer helper path: {}", error_text));
}

// A directory or file the walk reached: the path it was reached by, a descriptor that keeps
// hold of it, and what it was when it was reached.
struct Reached {
  fs::path path;
  UniqueFd fd;
  struct stat info {};
};

// The helper as the walk reached it, with every directory from the root down to its own.
struct WalkedHelper {
  std::vector<Reached> directories;
  Reached file;
};

std::expected<std::string, int> link_target(const UniqueFd& link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(link.get(), "", target.data(), target.size());
  if (n < 0) return std::unexpected(errno);
  if (static_cast<std::size_t>(n) >= target.size()) return std::unexpected(ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// Walks from the root to the helper one name at a time, each below a descriptor of the
// directory it was looked up in, and follows each symbolic link met on the way (links of the
// directories on the way included) once it and the directory holding it pass: whoever owns a
// link decides where it points. What the walk reached is what runs, so a link changed after
// it was checked changes nothing.
std::expected<WalkedHelper, RdpError> walk_to_helper(const fs::path& start) {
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

  std::vector<Reached> chain;  // the root first, then each directory below, last what was reached
  Reached root{absolute.root_path(), UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC))};
  if (!root.fd || ::fstat(root.fd.get(), &root.info) != 0) return resolve_failure(os_error_text(errno));
  chain.push_back(std::move(root));
  int hops = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    const Reached& here = chain.back();
    if (!S_ISDIR(here.info.st_mode)) return resolve_failure(os_error_text(ENOTDIR));
    if (part == "..") {
      if (chain.size() > 1) chain.pop_back();
      continue;
    }
    Reached next{here.path / part, UniqueFd(::openat(here.fd.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))};
    if (!next.fd || ::fstat(next.fd.get(), &next.info) != 0) return resolve_failure(os_error_text(errno));
    if (!S_ISLNK(next.info.st_mode)) {
      chain.push_back(std::move(next));
      continue;
    }
    if (auto ok = check_owner("link", next.path, next.info); !ok) return std::unexpected(ok.error());
    if (auto ok = check_link_folder(here.path, here.info); !ok) return std::unexpected(ok.error());
    if (++hops > kMaxLinkHops) return resolve_failure(os_error_text(ELOOP));
    auto target = link_target(next.fd);
    if (!target) return resolve_failure(os_error_text(target.error()));
    const fs::path target_path(*target);
    if (target_path.is_absolute()) chain.resize(1);
    push(target_path);
  }
  WalkedHelper walked{{}, std::move(chain.back())};
  chain.pop_back();
  walked.directories = std::move(chain);
  return walked;
}

// Every directory from the one holding the helper up to the root, then the helper itself.
std::expected<void, RdpError> check_location(const WalkedHelper& helper) {
  for (auto dir = helper.directories.rbegin(); dir != helper.directories.rend(); ++dir) {
    if (auto ok = check_closed("directory", dir->path, dir->info); !ok) return ok;
  }
  return check_closed("file", helper.file.path, helper.file.info);
}

// The helper as the walk reached it, once it, the links on the way and its directories pass.
std::expected<WalkedHelper, RdpError> locate_helper(const ExecutablePath& executable) {
  auto exe = executable();
  if (!exe) return session_error(fmt::format("current_exe: {}", exe.error()));
  auto dir = parent_of(*exe);
  if (!dir) return session_error("current_exe has no parent");
  const fs::path joined = *dir / kInstallerHelperName;
  struct stat info {};
  if (::stat(joined.c_str(), &info) != 0) {
    return session_error(fmt::format("installer helper not found at {}", joined.string()));
  }
  auto walked = walk_to_helper(joined);
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (auto ok = check_location(*walked); !ok) return std::unexpected(ok.error());
  return walked;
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

  // The program path the helper sees is its canonical path; what runs is the file the checks
  // were made on.
  auto ran = kf_core::util::run_to_completion(helper->file.path.string(), {std::string(sub_command)}, kHelperOutputCap,
                                              helper->file.fd.get());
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
