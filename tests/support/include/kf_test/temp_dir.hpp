#pragma once
// A fresh directory under the system's temporary directory, removed with everything in it.

#include <filesystem>
#include <string>
#include <string_view>

namespace kf_test {

class TempDir {
 public:
  // Creates <temp>/<prefix>-XXXXXX; throws std::runtime_error when it cannot, so no test
  // ever works on an empty path (which would mean the current directory).
  explicit TempDir(std::string_view prefix = "kf-test");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

  // Writes a file at a relative path, creating its folders; throws std::runtime_error
  // when the file cannot be written.
  void write(std::string_view relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace kf_test
