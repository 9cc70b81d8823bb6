#pragma once
// The few read-only file-system questions that path confinement asks.

#include <expected>
#include <filesystem>
#include <string>

namespace kf_path {

class FsProbe {
 public:
  virtual ~FsProbe() = default;

  // The canonical absolute form of the path (every link resolved, no "." or ".." left),
  // or a short error text.
  virtual std::expected<std::filesystem::path, std::string> canonicalize(const std::filesystem::path& path) const = 0;
  // True when the path itself exists; a symbolic link counts, whatever its target.
  [[nodiscard]] virtual bool exists(const std::filesystem::path& path) const = 0;
  // True when the path itself is a symbolic link; false when it is not or cannot be examined.
  [[nodiscard]] virtual bool is_symlink(const std::filesystem::path& path) const = 0;
  // True when the path, following links, is a directory; false otherwise or on any error.
  [[nodiscard]] virtual bool is_dir(const std::filesystem::path& path) const = 0;
};

// The real file system. Error texts of canonicalize: "ENOENT", "EACCES" (access or
// permission denied), "ETIMEDOUT", "errno_<n>" for any other system error, and
// "InvalidInput" for a path the system cannot be asked about (one holding a NUL byte).
class OsFsProbe final : public FsProbe {
 public:
  std::expected<std::filesystem::path, std::string> canonicalize(const std::filesystem::path& path) const override;
  [[nodiscard]] bool exists(const std::filesystem::path& path) const override;
  [[nodiscard]] bool is_symlink(const std::filesystem::path& path) const override;
  [[nodiscard]] bool is_dir(const std::filesystem::path& path) const override;
};

// The one shared instance; it has no fields.
const OsFsProbe& os_fs_probe();

// The canonicalize error text for a system error number.
std::string probe_error_text(int error_number);

}  // namespace kf_path
