/*
 * Gives a test a fresh directory of its own, places files and directories in it by relative path,
 * and deletes the whole tree in the destructor. Failing to create something throws, while a failed
 * removal is ignored because a destructor must not throw.
 */
#include "kf_test/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace kf_test {

namespace {

std::filesystem::path system_temp_dir() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) throw std::runtime_error("no temporary directory for a test sandbox: " + ec.message());
  return base;
}

}  // namespace

TempDir::TempDir(std::string_view prefix) : TempDir(system_temp_dir(), prefix) {}

TempDir::TempDir(const std::filesystem::path& base, std::string_view prefix) {
  std::error_code ec;
  // mkdtemp replaces the six X's in place, so it needs a writable string, and afterwards pattern
  // holds the real name.
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a test sandbox under " + base.string() + ": " + std::strerror(errno));
  }
  // Resolves symbolic links in the base, so that path_ compares equal to paths the system reports
  // in resolved form.
  std::filesystem::path made = std::filesystem::canonical(pattern, ec);
  path_ = ec ? std::filesystem::path(pattern) : made;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

// The argument must not start with "/", since joining an absolute path discards path_.
std::filesystem::path TempDir::file(std::string_view relative) const { return path_ / std::filesystem::path(relative); }

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const {
  const std::filesystem::path target = file(relative);
  std::error_code ec;
  // The error is not examined: without the directory the open below fails, and the check on out
  // throws.
  std::filesystem::create_directories(target.parent_path(), ec);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + target.string());
  return target;
}

std::filesystem::path TempDir::make_dir(std::string_view relative) const {
  const std::filesystem::path target = file(relative);
  std::error_code ec;
  // A directory that already exists is no error, so repeated calls are fine.
  std::filesystem::create_directories(target, ec);
  if (ec) throw std::runtime_error("cannot make " + target.string() + ": " + ec.message());
  return target;
}

}  // namespace kf_test
