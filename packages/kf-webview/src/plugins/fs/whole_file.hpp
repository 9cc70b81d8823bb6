#pragma once
// Whole-file reads and writes and entry metadata for the file-system commands, each reached
// through the descriptor walk (walked_path.hpp) and never following a link at the end.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kf_webview::plugins::fs {

// "<what> <path>: <system text>", the form of the commands' operating-system failures.
std::string os_error(std::string_view what, const std::filesystem::path& p, int err);
// The regular file's bytes, at most kMaxFileBytes; `mode` (when given) receives its
// permission bits.
std::expected<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& p,
                                                                 mode_t* mode = nullptr);

struct WriteOptions {
  bool append = false;
  bool create = true;
  bool create_new = false;
  mode_t mode = 0644;
};

// Writes data to the regular file at p as the options say.
std::expected<void, std::string> write_whole(const std::filesystem::path& p, std::span<const std::uint8_t> data,
                                             const WriteOptions& w);

}  // namespace kf_webview::plugins::fs
