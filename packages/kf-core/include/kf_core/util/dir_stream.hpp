#pragma once
// Reading the entries of an open directory, one at a time, without "." and "..". The stream
// owns the directory's descriptor from the moment it is opened. Errors are errno values.

#include <dirent.h>

#include <expected>
#include <optional>
#include <string_view>

#include "kf_core/util/unique_fd.hpp"

namespace kf_core::util {

class DirStream {
 public:
  // Takes the directory over; on failure the descriptor is closed.
  static std::expected<DirStream, int> open(UniqueFd dir);

  DirStream(DirStream&& other) noexcept;
  DirStream& operator=(DirStream&&) = delete;
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream();

  // The descriptor the stream reads, for *at calls relative to the directory.
  int fd() const;

  // The next entry's name (valid until the next call), nothing at the end.
  std::expected<std::optional<std::string_view>, int> next();

 private:
  explicit DirStream(DIR* dir) : dir_(dir) {}
  DIR* dir_;
};

}  // namespace kf_core::util
