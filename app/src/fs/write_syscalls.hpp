#pragma once
// The system calls through which a write reaches the disk, replaceable so that a failure
// part-way can be shown to leave nothing behind.

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string_view>

#include "fs/commands.hpp"

namespace kelpforge_app_lib::fs::commands {

struct WriteSyscalls {
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> fsync;
  std::function<int(int old_dir, const char* old_name, int new_dir, const char* new_name)> renameat;

  // The real ones.
  static WriteSyscalls system();
};

// fs_write_range with the given system calls.
std::expected<FsWriteResult, FsError> fs_write_range(const PairedRootState& state, std::string_view rel_path,
                                                     const WriteRange& write, const WriteSyscalls& sys);

// The name of a write's temporary file: ".kf-write-", the first 16 hexadecimal characters
// of the SHA-256 of the relative path as the caller sent it, ".tmp".
std::string temp_file_name(std::string_view rel_path);

}  // namespace kelpforge_app_lib::fs::commands
