#pragma once

#include <memory>

#include "kf_core/util/atomic_file.hpp"
#include "kf_webview/app_handle.hpp"

namespace kf_webview::plugins {
class FsScope;
}

namespace kf_webview::plugins::fs {

// Limits of one call: what a file read may return and a write may carry, and how many
// entries a folder listing answers.
inline constexpr std::uint64_t kMaxFileBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxDirEntries = 100000;

// The "plugin:fs|..." commands: exists, stat, lstat, read_dir, read_file, read_text_file,
// write_file, write_text_file, mkdir, remove, rename, copy_file; the other commands of the
// group answer "not supported on this platform". Whole-file writes reach the disk through
// `write_syscalls`.
void register_fs_commands(const AppHandle& app, std::shared_ptr<const FsScope> runtime_scope,
                          kf_core::util::AtomicWriteSyscalls write_syscalls);

}  // namespace kf_webview::plugins::fs
