#pragma once
// A fresh directory under the system's temporary directory, removed with everything in it:
// the sandbox every test that touches files works in.

#include <filesystem>
#include <string>
#include <string_view>

namespace kf_test {

class TempDir {
 public:
  // Creates <temp>/<prefix>-XXXXXX and holds its canonical path. When the directory cannot be
  // made it throws std::runtime_error naming the folder and the reason, which GoogleTest
  // reports as a failure of the test that asked for it; no test ever works on an empty path
  // (which would mean the current directory).
  explicit TempDir(std::string_view prefix = "kf-test");
  // The same under another parent folder, for tests that need a particular place.
  TempDir(const std::filesystem::path& parent, std::string_view prefix);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

  // The path of an entry inside the sandbox.
  std::filesystem::path file(std::string_view relative) const;
  std::filesystem::path operator/(std::string_view relative) const { return file(relative); }

  // Writes a file at a relative path, creating its folders, and returns its full path; throws
  // std::runtime_error when the file cannot be written.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;

  // Creates a folder (and its parents) inside the sandbox and returns its full path.
  std::filesystem::path make_dir(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace kf_test
