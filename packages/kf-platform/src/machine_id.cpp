/*
 * Finds the machine's id in a list of candidate files and returns it as an upper-case UUID.
 * hardware_uuid() goes through the paths in order, reads the start of each file and takes the
 * first content that uuid_form() accepts. When none fits, the error tells apart files that could
 * not be read from files without a valid id.
 */
#include "kf_platform/machine_id.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "kf_core/util/os_error.hpp"
#include "kf_core/util/unique_fd.hpp"

namespace kf_platform {
namespace {

// A machine-id file is 33 bytes; anything much longer is not one.
constexpr std::size_t kMaxFileBytes = 256;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The 32 digits are grouped 8-4-4-4-12, which makes 36 characters:
// 0123456789abcdef0123456789abcdef becomes 01234567-89AB-CDEF-0123-456789ABCDEF. Text that already
// has hyphens is not 32 long and is refused.
std::optional<std::string> uuid_form(std::string_view content) {
  const std::string_view id = trim(content);
  if (id.size() != 32) return std::nullopt;
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // isxdigit and toupper are undefined for negative values, which a plain char above 0x7f can
    // have.
    const unsigned char c = static_cast<unsigned char>(id[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(static_cast<char>(std::toupper(c)));
  }
  return out;
}

// The file's first bytes, or the errno of the failure.
std::expected<std::string, int> read_small_file(const std::filesystem::path& path) {
  kf_core::util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::unexpected(errno);
  std::string content(kMaxFileBytes, '\0');
  std::size_t used = 0;
  // A read may return fewer bytes than asked for, so it repeats until the end of the file or a
  // full buffer; content past 256 bytes is left unread.
  while (used < content.size()) {
    const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  content.resize(used);
  return content;
}

}  // namespace

std::string MachineIdError::message() const {
  if (const auto* unreadable = std::get_if<Unreadable>(&value_)) {
    return fmt::format("{}: {}", unreadable->path.string(), kf_core::util::errno_text(unreadable->os_error));
  }
  std::string names;
  for (const auto& p : std::get<NoValidId>(value_).paths) names += (names.empty() ? "" : " or ") + p.string();
  return fmt::format("No valid machine id in {}.", names);
}

std::span<const std::filesystem::path> standard_machine_id_paths() {
  static const std::array<std::filesystem::path, 2> kPaths = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  return kPaths;
}

std::expected<std::string, MachineIdError> hardware_uuid(std::span<const std::filesystem::path> paths) {
  std::optional<MachineIdError> first_unreadable;
  bool any_read = false;
  for (const auto& path : paths) {
    auto content = read_small_file(path);
    if (!content) {
      if (!first_unreadable) first_unreadable = MachineIdError::Unreadable{path, content.error()};
      continue;
    }
    any_read = true;
    if (auto id = uuid_form(*content)) return *id;
  }
  // One file that was read is enough for NoValidId: with the first path missing and the second
  // empty, the answer is NoValidId naming both. With both missing it is Unreadable for the first.
  // An empty list also gives NoValidId.
  if (any_read || !first_unreadable) return std::unexpected(MachineIdError::NoValidId{std::vector<std::filesystem::path>(paths.begin(), paths.end())});
  return std::unexpected(*first_unreadable);
}

}  // namespace kf_platform
