#pragma once
// The file commands of the paired workspace: binding a root, listing, stat, watch
// identifiers, ranged reads and preconditioned ranged writes. Every relative path passes
// the confinement of kf_path and is then opened from the bound root's directory
// descriptor, component by component, without following links.
//
// The dispatcher reads the arguments (records through their from_json), calls the body
// with the shared PairedRootState and answers with the result's JSON form or the
// FsError's.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fs/error.hpp"
#include "fs/root.hpp"
#include "kf_core/util/unique_fd.hpp"

namespace kelpforge_app_lib::fs {
using kf_core::util::UniqueFd;
}  // namespace kelpforge_app_lib::fs

namespace kelpforge_app_lib::fs::commands {

using error::FsError;
using root::BoundRoot;
using root::PairedRootState;

inline constexpr std::uint64_t kMaxReadBytes = 8'388'608;
inline constexpr std::uint64_t kMaxWriteBytes = 8'388'608;
inline constexpr std::size_t kMaxListEntries = 5000;
inline constexpr std::uint64_t kMaxListBytes = 4'194'304;

// ---- argument records (a JSON object with these members, or an array of the values in
// this order; other members are ignored) ----

struct PairingMetadata {
  std::string root_path;
  std::string root_fingerprint;
  std::string pairing_id;
  static std::expected<PairingMetadata, std::string> from_json(const nlohmann::json& value);
};

struct ListOpts {
  bool recursive = false;           // absent: false; null is refused
  std::optional<std::string> glob;  // absent or null: no filter
  static std::expected<ListOpts, std::string> from_json(const nlohmann::json& value);
};

struct ReadRange {
  std::uint64_t offset = 0;             // absent: 0
  std::optional<std::uint64_t> length;  // absent or null: up to the end of the file
  static std::expected<ReadRange, std::string> from_json(const nlohmann::json& value);
};

struct WriteRange {
  std::uint64_t offset = 0;
  std::uint64_t old_length = 0;
  std::string new_bytes_b64;
  std::string if_match_sha256;
  static std::expected<WriteRange, std::string> from_json(const nlohmann::json& value);
};

// ---- results (members written in this order) ----

struct ConfinementProof {
  std::string root_fingerprint;  // "checked" and "resolved_within_root" are always true
};

struct BindResult {
  std::string root_fingerprint;
  std::string pairing_id;
};

enum class FsKind { File, Dir, Symlink };
std::string_view kind_name(FsKind kind);

struct FsEntry {
  std::string rel_path;
  FsKind kind = FsKind::File;
  std::uint64_t size = 0;
  double mtime_ms = 0;
};

struct FsListResult {
  std::vector<FsEntry> entries;
  ConfinementProof confinement;
};

struct FsStat {
  bool exists = false;
  std::optional<FsKind> kind;
  std::uint64_t size = 0;
  double mtime_ms = 0;
  std::optional<std::string> sha256;
  ConfinementProof confinement;
};

struct WatchId {
  std::string watch_id;
  ConfinementProof confinement;
};

struct FsReadResult {
  std::string sha256;
  std::uint64_t total_size = 0;
  std::string bytes_base64;
  bool eof = false;
  ConfinementProof confinement;
};

struct FsWriteResult {
  std::string new_sha256;
  std::uint64_t new_size = 0;
  ConfinementProof confinement;
};

// JSON forms, for nlohmann::json and nlohmann::ordered_json alike.
template <class Json> void to_json(Json& out, const ConfinementProof& value);
template <class Json> void to_json(Json& out, const BindResult& value);
template <class Json> void to_json(Json& out, const FsEntry& value);
template <class Json> void to_json(Json& out, const FsListResult& value);
template <class Json> void to_json(Json& out, const FsStat& value);
template <class Json> void to_json(Json& out, const WatchId& value);
template <class Json> void to_json(Json& out, const FsReadResult& value);
template <class Json> void to_json(Json& out, const FsWriteResult& value);

// ---- shared routines ----

// A relative path resolved under the bound root: the canonical absolute path, the
// binding it was resolved under, the root's open directory and the components of the
// path below the root (empty when the path is the root itself).
struct ResolvedPath {
  std::filesystem::path path;
  BoundRoot binding;
  UniqueFd root_dir;
  std::vector<std::string> components;
};

// Copies the binding out, checks the relative path, opens the root (which must still be
// the directory that was bound: else a confinement violation "<root>" with detail
// "root_changed") and resolves the path with kf_path::confined_resolve.
std::expected<ResolvedPath, FsError> resolve(const PairedRootState& state, std::string_view rel_path);

// SHA-256 as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

struct FileDigest {
  std::string sha256;
  std::uint64_t size = 0;  // bytes read
};
// Streams a regular file through SHA-256 in reads of 65,536 bytes, up to the size it had
// when it was opened. A missing file, one that is not a regular file, or a failure to open
// or read is Io; so is a file that ends before that size ("file changed while it was read"):
// it was cut short meanwhile, and no digest of what was read up to then is one of the file.
std::expected<FileDigest, FsError> file_sha256(const ResolvedPath& target);

// ---- commands ----

// Widens the file-system plug-in's directory scope to a newly paired root (recursively),
// replacing the previously paired one; answers the plug-in's error text on failure.
using DirectoryScope = std::function<std::expected<void, std::string>(const std::filesystem::path& root)>;

std::expected<BindResult, FsError> bind_paired_root(PairedRootState& state, const PairingMetadata& metadata,
                                                    const DirectoryScope& allow_directory);
std::expected<FsListResult, FsError> fs_list(const PairedRootState& state, std::string_view rel_path,
                                             const ListOpts& opts);
std::expected<FsStat, FsError> fs_stat(const PairedRootState& state, std::string_view rel_path);
std::expected<WatchId, FsError> fs_watch(const PairedRootState& state, std::string_view rel_path, bool recursive);
std::expected<FsReadResult, FsError> fs_read_range(const PairedRootState& state, std::string_view rel_path,
                                                   const ReadRange& range);
std::expected<FsWriteResult, FsError> fs_write_range(const PairedRootState& state, std::string_view rel_path,
                                                     const WriteRange& write);

}  // namespace kelpforge_app_lib::fs::commands
