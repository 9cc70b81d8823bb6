#pragma once
// Replacing a file so that a reader sees either the old or the new content, never a part:
// the new content goes to a fresh temporary file beside the target (created exclusively,
// never through a link), is flushed to disk and renamed over the target, and the folder is
// flushed so that the rename is kept too. A failure on the way removes the temporary file
// and leaves the target as it was.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kf_core/util/unique_fd.hpp"

namespace kf_core::util {

// The system calls through which the content and the rename reach the disk, replaceable so
// that a failure part-way can be shown to leave nothing behind.
struct AtomicWriteSyscalls {
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> fsync;  // the file's and the folder's
  std::function<int(int old_dir, const char* old_name, int new_dir, const char* new_name)> renameat;

  // The real ones.
  static AtomicWriteSyscalls system();
};

struct AtomicWriteOptions {
  // The permission bits the temporary file is created with; the umask narrows them.
  mode_t create_mode = 0600;
  // When set, the file ends with exactly these bits, whatever the umask.
  std::optional<mode_t> exact_mode;
  // False: an existing target is kept and the new file is dropped (the outcome says so).
  bool replace = true;
  // Empty: ".<target name>.tmp-<16 random hexadecimal digits>", or temp_prefix followed by
  // the 16 random digits and ".tmp" when that is set. Otherwise this name; a leftover under it
  // is removed first.
  std::string temp_name;
  std::string temp_prefix;
  // True (with no fixed temp_name): the file is written without a name (O_TMPFILE) and named
  // only when it is moved over the target, so a process killed while writing leaves nothing
  // behind. Where the file system has no unnamed files it is a named file, as without this.
  bool unnamed = false;
  AtomicWriteSyscalls syscalls = AtomicWriteSyscalls::system();
};

// The step that failed, with its errno.
struct AtomicWriteError {
  enum class Step {
    OpenFolder,  // the target's folder (path form only)
    Random,      // the random source for the temporary name
    Create,      // removing a leftover or creating the temporary file
    Link,        // giving the unnamed temporary file its name
    Stat,        // reading the new file's permission bits
    Chmod,       // setting them
    Write,
    Sync,        // flushing the file
    Close,
    Rename,      // moving it over the target
  };
  Step step;
  int err;                // 0 only for Write: a write call accepted no bytes
  std::string temp_name;  // the temporary file's name, once chosen

  // err, with a write that accepted nothing reported as EIO.
  int errno_value() const;
};

struct AtomicWriteOutcome {
  bool placed = true;         // false: replace was off and a file was already there
  int folder_sync_error = 0;  // the errno of flushing the folder after the rename, or 0
};

// One file on its way to replacing `target_name` in the folder `dir_fd` (borrowed: it must
// stay open as long as this lives). The temporary file is removed unless committed.
class AtomicFileWriter {
 public:
  static std::expected<AtomicFileWriter, AtomicWriteError> create(int dir_fd, std::string target_name,
                                                                  AtomicWriteOptions options = {});

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  // Appends the bytes to the new content.
  std::expected<void, AtomicWriteError> write(std::string_view bytes);
  std::expected<void, AtomicWriteError> write(std::span<const std::uint8_t> bytes);
  std::uint64_t written() const { return written_; }

  // Flushes the content to disk and closes the file; nothing more can be written.
  std::expected<void, AtomicWriteError> finish();

  // Finishes when not done yet, moves the file over the target, then flushes the folder.
  // A failed folder flush does not undo the rename: the outcome reports it.
  std::expected<AtomicWriteOutcome, AtomicWriteError> commit();

  // The temporary file's name; empty while an unnamed one has none yet.
  const std::string& temp_name() const { return temp_name_; }

 private:
  AtomicFileWriter(int dir_fd, std::string target_name, std::string temp_name, UniqueFd file,
                   AtomicWriteOptions options);
  AtomicWriteError failure(AtomicWriteError::Step step, int err) const;
  void start_writeback();
  std::expected<void, AtomicWriteError> link_unnamed();

  int dir_fd_;
  std::string target_name_;
  std::string temp_name_;
  UniqueFd file_;
  AtomicWriteOptions options_;
  std::uint64_t written_ = 0;
  std::uint64_t flushed_ = 0;
  bool synced_ = false;  // finished: nothing more is written
  bool armed_ = true;    // the temporary file is still ours to remove (when it has a name)
};

// Writes `bytes` as `target_name` in the folder `dir_fd` in one go.
std::expected<AtomicWriteOutcome, AtomicWriteError> write_file_atomically(int dir_fd, std::string_view target_name,
                                                                          std::span<const std::uint8_t> bytes,
                                                                          AtomicWriteOptions options = {});
std::expected<AtomicWriteOutcome, AtomicWriteError> write_file_atomically(int dir_fd, std::string_view target_name,
                                                                          std::string_view bytes,
                                                                          AtomicWriteOptions options = {});

// The same for a path: its folder ("." when it names none) is opened first.
std::expected<AtomicWriteOutcome, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                                          std::span<const std::uint8_t> bytes,
                                                                          AtomicWriteOptions options = {});
std::expected<AtomicWriteOutcome, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                                          std::string_view bytes,
                                                                          AtomicWriteOptions options = {});

}  // namespace kf_core::util
