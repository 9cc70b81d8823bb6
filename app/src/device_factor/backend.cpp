/*
 * Picks the signing key for one call, preferring the enclave and falling back to a software key
 * kept in the credential store. backend makes the choice; software_key then either loads the
 * stored item or creates one. Errors are passed up as values, and only a missing item leads to a
 * new key.
 */
#include "device_factor/backend.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "device_factor/keyring.hpp"
#include "device_factor/enclave_backend.hpp"
#include "device_factor/names.hpp"
#include "device_factor/p256.hpp"
#include "device_factor/pkcs8.hpp"
#include "device_factor/software_backend.hpp"
#include "kf_core/util/base64.hpp"
#include "kf_core/util/secret_buffer.hpp"

namespace kelpforge_app_lib::device_factor {

namespace {

using BackendResult = std::expected<std::unique_ptr<DeviceBackend>, DeviceFactorError>;

BackendResult create_software_key(kf_platform::SecretStore& store) {
  auto secret = p256::random_scalar();
  if (!secret) return std::unexpected(secret.error());
  auto point = p256::public_point(*secret);
  if (!point) return std::unexpected(DeviceFactorError::NoPublicPoint{});
  auto der = pkcs8::encode(*secret, *point);
  if (!der) return std::unexpected(der.error());
  const kf_core::util::SecretBuffer text(kf_core::util::base64url_encode(der->span()));
  // Stored before it is handed out: the next call reads the key from the store again, so an
  // unstored key would make signatures that no later call could match.
  if (auto stored = kr_set_kept(store, kSoftwareKeyAccount, text.view()); !stored) {
    return std::unexpected(stored.error());
  }
  return std::make_unique<SoftwareBackend>(std::move(*secret));
}

BackendResult load_software_key(const kf_core::util::SecretBuffer& item) {
  auto decoded = kf_core::util::base64url_decode(item.view());
  if (!decoded) return std::unexpected(DeviceFactorError::StoredKeyDecode{decoded.error().message()});
  const kf_core::util::SecretBuffer der(std::move(*decoded));
  auto secret = pkcs8::decode(der.span());
  if (!secret) return std::unexpected(secret.error());
  return std::make_unique<SoftwareBackend>(std::move(*secret));
}

BackendResult software_key(kf_platform::SecretStore& store) {
  auto item = kr_get(store, kSoftwareKeyAccount);
  if (!item) return std::unexpected(item.error());
  // An absent item is kept apart from a failed read, which has already returned above. Treating a
  // failure as absence would put a new key in place of one that may still exist.
  if (!*item) return create_software_key(store);
  return load_software_key(**item);
}

}  // namespace

void write_stderr_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::size_t written = 0;
  while (written < text.size()) {
    // A short write is continued from where it stopped, and a call interrupted by a signal is
    // repeated.
    const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a diagnostic line is never worth failing a command for
    written += static_cast<std::size_t>(n);
  }
}

std::expected<std::unique_ptr<DeviceBackend>, DeviceFactorError> backend(const Deps& deps) {
  if (!deps.enclave) return software_key(deps.store);
  auto enclave_key = EnclaveBackend::load_or_create(*deps.enclave);
  if (enclave_key) return std::unique_ptr<DeviceBackend>(std::move(*enclave_key));
  // The sink may be empty, and calling an empty std::function throws.
  if (deps.diagnostics) {
    deps.diagnostics(
        fmt::format("[device-factor] Secure Enclave unavailable, using software key: {}", enclave_key.error().message()));
  }
  return software_key(deps.store);
}

}  // namespace kelpforge_app_lib::device_factor
