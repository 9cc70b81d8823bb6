#pragma once
// The encrypted fallback file of the device identity, next to its salt file:
//
//   <data dir>/Kelpforge/rdp-identity-<16 hex>.json.age   {"account", "nonce_b64", "ciphertext_b64"}
//   <data dir>/Kelpforge/rdp-identity.salt                32 random bytes
//
// The hex digits are the first 8 bytes of SHA-256("KF-RDP/identity-file-name/v1" || account).
// The content is the identity record's compact JSON, sealed with XChaCha20-Poly1305 (fresh
// 24-byte nonce per write, no associated data) under a key that Argon2id (19,456 KiB, 2
// passes, 1 lane) derives from the derivation label and the machine id, salted with the salt
// file. The key holds no user secret: a copy on another machine, or after the machine id or
// the salt changed, cannot be opened; on this machine the owner-only permissions protect it.
//
// Every failure is SessionError::Identity with a fixed text; "{}" takes the underlying
// error's display text.

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelpforge_rdp_session/api/session_error.hpp"
#include "kelpforge_rdp_session/identity/identity_storage.hpp"
#include "kelpforge_rdp_session/identity/persisted_identity.hpp"
#include "kf_core/util/secret_array.hpp"

namespace kelpforge_rdp_session::identity {

inline constexpr std::string_view kFallbackDirName = "Kelpforge";
inline constexpr std::string_view kSaltFileName = "rdp-identity.salt";
inline constexpr std::string_view kFileNameLabel = "KF-RDP/identity-file-name/v1";
inline constexpr std::size_t kSaltSize = 32;
inline constexpr std::size_t kNonceSize = 24;

// Argon2id cost of the file key.
inline constexpr std::uint32_t kArgon2MemoryKib = 19456;
inline constexpr std::uint32_t kArgon2Passes = 2;
inline constexpr std::uint32_t kArgon2Lanes = 1;

// The text of the failure when there is no home directory to place the data directory in.
inline constexpr std::string_view kDataDirUnknown = "data directory unknown: no home directory";

using FileKey = kf_core::util::SecretArray<32>;

// The file's content: account name, nonce and ciphertext (tag at the end), Base64.
struct FileWrapper {
  std::string account;
  std::string nonce_b64;
  std::string ciphertext_b64;

  // Two-space indentation, one member per line, members in the order above.
  std::string to_json() const;
  // All three members required, unknown ones ignored; the error is the JSON reader's text.
  static std::expected<FileWrapper, std::string> from_json(std::string_view text);
};

// "rdp-identity-" + 16 lowercase hex digits + ".json.age"; depends only on the account.
std::string fallback_file_name(std::string_view account);

// The fallback directory, created with its missing parents (new directories 0700) when it
// is missing, and refused when it belongs to another user or others may write to it.
// Failures: kDataDirUnknown, "create_dir: {}", "unsafe data folder: {} belongs to another
// user", "unsafe data folder: {} is writable by group or others" (with the folder's path).
std::expected<std::filesystem::path, api::SessionError> fallback_dir(const FallbackFileSettings& settings);

// The account's fallback file (creates the directory through fallback_dir).
std::expected<std::filesystem::path, api::SessionError> fallback_path_for(const FallbackFileSettings& settings,
                                                                          std::string_view account);

// The 32-byte file key. Creates the salt file when it is missing (never replacing one that
// appeared meanwhile, so concurrent first derivations agree on one salt). Failures:
// "machine id: {}", fallback_dir's, "salt random: {}", write_file_0600's (creating the salt),
// "salt read: {}", "salt file has bad length {}", "argon2 derive: {}".
std::expected<FileKey, api::SessionError> derive_fallback_key(const FallbackFileSettings& settings);

// Replaces the file at `path` with `bytes`, owner read and write only (0600) whatever the
// umask or the mode of the file it replaces. The new content is written to a temporary file
// in the same directory and renamed over the old one, so a failure leaves the old file
// whole. Failures: "file write: {}", "file stat: {}", "chmod: {}".
std::expected<void, api::SessionError> write_file_0600(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes);

// Encrypts the record and replaces the account's file. Temporary copies of the file that
// killed writes left beside it are removed first: the caller holds the account's lock (as
// load_or_generate does), so no other write of this file is under way. Failures: fallback_path_for's,
// derive_fallback_key's, "nonce random: {}", "file encrypt failed", write_file_0600's. (The
// record and the wrapper are written by encoders that cannot fail, so "file encode: {}" and
// "wrapper encode: {}" have no cause here.)
std::expected<void, api::SessionError> save_to_file(const FallbackFileSettings& settings, std::string_view account,
                                                    const PersistedIdentity& record);

// The account's record, or none when there is no file or the file belongs to another
// account (no key is derived then). Failures: fallback_path_for's, "file read: {}",
// "file decode: {}", derive_fallback_key's, "nonce b64: {}", "bad nonce length",
// "ct b64: {}", "file decrypt failed", "file pt decode: {}".
std::expected<std::optional<PersistedIdentity>, api::SessionError> load_from_file(const FallbackFileSettings& settings,
                                                                                 std::string_view account);

// Moves the account's file aside, beside itself, to its name followed by
// ".unreadable-YYYYMMDDTHHMMSSZ" (the UTC time `now`; "-2", "-3"... added when that name is
// taken), so that it can still be recovered once a new identity has replaced it. The kept
// path, or "file set aside: {}".
std::expected<std::filesystem::path, api::SessionError> set_aside_file(const FallbackFileSettings& settings,
                                                                       std::string_view account, std::time_t now);

// Removes the account's file; no file (or no directory) is nothing to do. The salt file
// stays. Failure: "file delete: {}".
std::expected<void, api::SessionError> delete_from_file(const FallbackFileSettings& settings, std::string_view account);

}  // namespace kelpforge_rdp_session::identity
