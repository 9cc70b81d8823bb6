#pragma once
// Whole-file reads and writes for the file-system commands, each opened in the folder that the
// path's walk reached (walked_path.hpp) and never following a link at the end.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kf_core/util/atomic_file.hpp"
#include "plugins/fs/walked_path.hpp"

namespace kf_webview::plugins::fs {

// "<what> <path>: <system text>", the form of the commands' operating-system failures.
std::string os_error(std::string_view what, const std::filesystem::path& p, int err);
// The bytes of the regular file at the place, at most kMaxFileBytes; `mode` (when given)
// receives its permission bits.
std::expected<std::vector<std::uint8_t>, std::string> read_whole(const Place& place, mode_t* mode = nullptr);

struct WriteOptions {
  bool append = false;
  bool create = true;
  bool create_new = false;
  mode_t mode = 0644;
};

// Writes data to the regular file at the place as the options say. Unless it appends, the data
// goes to a new file in the place's folder that replaces the file only once it is complete and
// on disk (a file that was there keeps its permission bits): a write that fails part-way, on a
// full disk say, leaves the old content as it was and no new file behind.
std::expected<void, std::string> write_whole(const Place& place, std::span<const std::uint8_t> data,
                                             const WriteOptions& w, const kf_core::util::AtomicWriteSyscalls& sys);

}  // namespace kf_webview::plugins::fs
