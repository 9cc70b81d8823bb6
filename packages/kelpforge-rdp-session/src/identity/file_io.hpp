#pragma once
// File-system steps of the fallback file and its salt: private directories, owner-only files
// that replace or never replace what is there, bounded reads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "kelpforge_rdp_session/api/session_error.hpp"

namespace kelpforge_rdp_session::identity::detail {

// Creates `dir` and its missing parents; directories made here get mode 0700. An existing
// directory (or a link to one) is taken as it is. The error is the system's text.
std::expected<void, std::string> make_dirs_0700(const std::filesystem::path& dir);

enum class WriteMode {
  Replace,     // the file is replaced whole, atomically
  CreateOnly,  // the file is created only when none exists; an existing one is kept
};

// Writes `bytes` to a temporary file beside `path` (mode exactly 0600), flushes it to disk and
// moves it to `path`. Answers false when mode is CreateOnly and a file was already there.
// Failures: "file write: {}", "file stat: {}", "chmod: {}"; the temporary file is removed.
std::expected<bool, api::SessionError> write_private_file(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes, WriteMode mode);

// Removes the temporary files that writes of `path` killed before their rename left beside it
// (write_private_file's names: "." + the file's name + ".tmp-" + 16 lowercase hexadecimal
// digits). Only for a writer that holds the file's lock, so that no other write of the same
// file is under way; other files' temporaries are left alone. Failures are ignored: a
// leftover that stays is removed by a later write.
void remove_stale_temporaries(const std::filesystem::path& path);

// Why a bounded read failed: the errno of the failing call, or a file that is not a regular
// file or is longer than the bound.
class ReadFailure {
 public:
  struct System {
    int err;
  };
  struct NotRegular {};
  struct TooLarge {
    std::uint64_t size;  // the file's length
  };
  using Variant = std::variant<System, NotRegular, TooLarge>;

  // Implicit from any case, so that `return ReadFailure::NotRegular{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ReadFailure>)
  ReadFailure(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return value_; }

  std::string message() const;

 private:
  Variant value_;
};

// The whole content of the regular file at `path`, at most `max_bytes` long. Never blocks on
// a FIFO or device.
std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace kelpforge_rdp_session::identity::detail
