#pragma once
// The system calls through which a write reaches the disk, replaceable so that a failure
// part-way can be shown to leave nothing behind.

#include <expected>
#include <string_view>

#include "fs/commands.hpp"
#include "kf_core/util/atomic_file.hpp"

namespace kelpforge_app_lib::fs::commands {

// write, fsync (the file's and the folder's) and renameat; WriteSyscalls::system() gives
// the real ones.
using WriteSyscalls = kf_core::util::AtomicWriteSyscalls;

// fs_write_range with the given system calls.
std::expected<FsWriteResult, FsError> fs_write_range(const PairedRootState& state, std::string_view rel_path,
                                                     const WriteRange& write, const WriteSyscalls& sys);

// The start of the name a write's temporary file gets when it is renamed over the target:
// ".kf-write-", the first 16 hexadecimal characters of the SHA-256 of the relative path as the
// caller sent it, "-"; 16 random hexadecimal digits and ".tmp" follow, so that each write's
// name is its own.
std::string temp_file_prefix(std::string_view rel_path);

}  // namespace kelpforge_app_lib::fs::commands
