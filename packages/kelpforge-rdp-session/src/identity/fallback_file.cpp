// Saving, loading and deleting the sealed identity record.

#include "kelpforge_rdp_session/identity/fallback_file.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "failure_text.hpp"
#include "file_io.hpp"
#include "file_load.hpp"
#include "kelpforge_rdp_crypto/os_random.hpp"
#include "kf_core/util/base64.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/json_record.hpp"
#include "kf_core/util/os_error.hpp"
#include "kf_core/util/secret_buffer.hpp"

namespace kelpforge_rdp_session::identity {
namespace {

namespace fs = std::filesystem;
namespace json = kf_core::util::json;
using api::SessionError;

// A fallback file longer than this is refused rather than read whole (a record of a
// one-bundle chain is about 60 KiB).
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

using detail::failure;

// The static runs sodium_init once, even when threads arrive together, and keeps its answer, so a
// failed start is not tried again in this process. A result of 1 means already initialised, which
// is why anything from 0 up counts as ready.
bool sodium_ready() {
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

std::expected<std::string, std::string> read_string_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(json::missing_field_text(key));
  return json::read_string(*it);
}

}  // namespace

// The ordered JSON type keeps the members in the order they are set here. Only the ciphertext is
// sealed; the account name and nonce stand in the file as plain text.
std::string FileWrapper::to_json() const {
  json::OrderedValue v = json::OrderedValue::object();
  v["account"] = account;
  v["nonce_b64"] = nonce_b64;
  v["ciphertext_b64"] = ciphertext_b64;
  return json::dump_pretty(v, 2);
}

// Checks the JSON shape only: all three members must be there as strings. Whether the base64
// decodes and the nonce has the right length is checked later, by load_from_file_checked.
std::expected<FileWrapper, std::string> FileWrapper::from_json(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return std::unexpected(json::not_a_record_text(*value, "FileWrapper"));
  FileWrapper wrapper;
  // Pairs each member name with the field it fills, so a new string member needs just one more
  // pair here, besides its line in to_json.
  for (auto [key, field] : {std::pair{"account", &wrapper.account}, std::pair{"nonce_b64", &wrapper.nonce_b64},
                            std::pair{"ciphertext_b64", &wrapper.ciphertext_b64}}) {
    auto member = read_string_member(*value, key);
    if (!member) return std::unexpected(member.error());
    *field = std::move(*member);
  }
  return wrapper;
}

// Replaces a file that is already there. The flag telling whether the file was placed is dropped,
// since it matters only to a CreateOnly write.
std::expected<void, SessionError> write_file_0600(const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto written = detail::write_private_file(path, bytes, detail::WriteMode::Replace);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

// Seals the record and puts it in place of the account's earlier file. Everything that can fail
// before the write (folder, key, nonce, encryption) comes first, so such a failure leaves the
// earlier file as it was. The caller must hold the account's lock, because leftover temporaries
// are removed on the way.
std::expected<void, SessionError> save_to_file(const FallbackFileSettings& settings, std::string_view account,
                                               const PersistedIdentity& record) {
  auto path = fallback_path_for(settings, account);
  if (!path) return std::unexpected(std::move(path.error()));
  // Our writer cannot fail ("file encode: {}" has no cause here).
  const kf_core::util::SecretBuffer plaintext = record.to_json();
  auto key = derive_fallback_key(settings);
  if (!key) return std::unexpected(std::move(key.error()));

  // Drawn anew for each save. The key stays the same from save to save while label, machine id and
  // salt do, and using one nonce twice under one key would break the cipher's protection.
  std::array<std::uint8_t, kNonceSize> nonce{};
  if (auto drawn = kelpforge_rdp_crypto::os_random::fill(nonce); !drawn) {
    return std::unexpected(failure("nonce random: " + drawn.error().message()));
  }
  if (!sodium_ready()) return std::unexpected(failure("file encrypt failed"));
  // The cipher adds a 16-byte tag to the text, so 100 bytes of plaintext need room for 116.
  std::vector<std::uint8_t> ciphertext(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long written = 0;
  if (::crypto_aead_xchacha20poly1305_ietf_encrypt(
          ciphertext.data(), &written, reinterpret_cast<const unsigned char*>(plaintext.view().data()),
          plaintext.size(), nullptr, 0, nullptr, nonce.data(), key->data()) != 0) {
    return std::unexpected(failure("file encrypt failed"));
  }
  ciphertext.resize(static_cast<std::size_t>(written));

  // The nonce is no secret, but without it the file cannot be decrypted, so it is stored beside
  // the ciphertext.
  const FileWrapper wrapper{std::string(account), kf_core::util::base64_encode(nonce),
                            kf_core::util::base64_encode(ciphertext)};
  const std::string text = wrapper.to_json();
  // The account's lock is held around every save, so a temporary copy of this file that is
  // there now was left by a write that was killed: it is removed rather than kept for ever.
  detail::remove_stale_temporaries(*path);
  return write_file_0600(*path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace detail {

// Loads in steps: find the file, read it, decode the wrapper, derive the key, decrypt, decode the
// record. An empty optional means there is no record for this account. A failure carries a flag
// that says whether the file's own content or reading was at fault, or something around it.
std::expected<std::optional<PersistedIdentity>, FileLoadFailure> load_from_file_checked(
    const FallbackFileSettings& settings, std::string_view account) {
  // Flag false: the folder, the key or libsodium failed, which says nothing about the state of the
  // file.
  const auto around = [](SessionError error) { return std::unexpected(FileLoadFailure{std::move(error), false}); };
  // Flag true: the file was found but could not be read, decoded or decrypted.
  const auto in_file = [](std::string text) { return std::unexpected(FileLoadFailure{failure(std::move(text)), true}); };
  auto path = fallback_path_for(settings, account);
  if (!path) return around(std::move(path.error()));
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return std::optional<PersistedIdentity>();

  auto text = detail::read_regular_file(*path, kMaxFileBytes);
  if (!text) return in_file("file read: " + text.error().message());
  auto wrapper = FileWrapper::from_json(*text);
  if (!wrapper) return in_file("file decode: " + wrapper.error());
  // A file that names another account counts as no record, not as damage. The check comes before
  // the key is derived, so a mismatch costs no Argon2 run.
  if (wrapper->account != account) return std::optional<PersistedIdentity>();

  auto key = derive_fallback_key(settings);
  if (!key) return around(std::move(key.error()));
  auto nonce = kf_core::util::base64_decode(wrapper->nonce_b64);
  if (!nonce) return in_file("nonce b64: " + nonce.error().message());
  // The decrypt call takes a bare pointer and reads a fixed number of bytes from it, so a shorter
  // nonce would be read past its end.
  if (nonce->size() != kNonceSize) return in_file("bad nonce length");
  auto ciphertext = kf_core::util::base64_decode(wrapper->ciphertext_b64);
  if (!ciphertext) return in_file("ct b64: " + ciphertext.error().message());

  if (!sodium_ready()) return around(failure("file decrypt failed"));
  // Must come before the subtraction below: with 10 bytes of ciphertext, 10 - 16 would wrap round
  // to a huge buffer size.
  if (ciphertext->size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) return in_file("file decrypt failed");
  // The decrypted record, wiped when it goes.
  kf_core::util::SecretBuffer plaintext(ciphertext->size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long length = 0;
  // The tag is checked as part of this call. A changed file and a wrong key look the same here, so
  // a record sealed under another machine id or salt also ends as "file decrypt failed" with the
  // flag true.
  if (::crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &length, nullptr, ciphertext->data(),
                                                   ciphertext->size(), nullptr, 0, nonce->data(), key->data()) != 0) {
    return in_file("file decrypt failed");
  }
  plaintext.truncate(static_cast<std::size_t>(length));
  auto record = PersistedIdentity::from_json(plaintext.view());
  if (!record) return in_file("file pt decode: " + record.error());
  return std::optional<PersistedIdentity>(std::move(*record));
}

}  // namespace detail

// The same load for callers that need only the error; the flag is dropped.
std::expected<std::optional<PersistedIdentity>, SessionError> load_from_file(const FallbackFileSettings& settings,
                                                                            std::string_view account) {
  auto loaded = detail::load_from_file_checked(settings, account);
  if (!loaded) return std::unexpected(std::move(loaded.error().error));
  return std::move(*loaded);
}

// Moves the account's file to a name of its own beside it and returns that name, so the content is
// kept while the usual path becomes free. The stamp is UTC: for now = 0 the name gets
// ".unreadable-19700101T000000Z", and a second one in that second gets "-2" at the end.
std::expected<std::filesystem::path, SessionError> set_aside_file(const FallbackFileSettings& settings,
                                                                  std::string_view account, std::time_t now) {
  auto path = fallback_path_for(settings, account);
  if (!path) return std::unexpected(std::move(path.error()));
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  // A new name each time: a second damaged file within the same second keeps the first.
  for (int n = 1; n <= 100; ++n) {
    fs::path kept = *path;
    kept += fmt::format(".unreadable-{}{}", stamp, n == 1 ? std::string() : fmt::format("-{}", n));
    // A hard link fails with EEXIST when the name is taken, where rename would silently replace
    // the file kept earlier.
    if (::link(path->c_str(), kept.c_str()) == 0) {
      if (::unlink(path->c_str()) != 0) {
        // Saved first, because the unlink that takes back the new name may change errno.
        const int err = errno;
        ::unlink(kept.c_str());
        return std::unexpected(failure("file set aside: " + kf_core::util::errno_text(err)));
      }
      return kept;
    }
    // Only a taken name is worth another try; another cause would fail the same way for the next
    // number.
    if (errno != EEXIST) return std::unexpected(failure("file set aside: " + kf_core::util::errno_text(errno)));
  }
  // Reached when all 100 names of this second are taken; the file stays where it was.
  return std::unexpected(failure("file set aside: " + kf_core::util::errno_text(EEXIST)));
}

std::expected<void, SessionError> delete_from_file(const FallbackFileSettings& settings, std::string_view account) {
  auto path = fallback_path_for(settings, account);
  if (!path) return {};
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link whose target is gone is still found and
  // removed. No entry at all counts as deleted.
  if (::lstat(path->c_str(), &st) != 0) return {};
  if (::unlink(path->c_str()) != 0) return std::unexpected(failure("file delete: " + kf_core::util::errno_text(errno)));
  return {};
}

}  // namespace kelpforge_rdp_session::identity
