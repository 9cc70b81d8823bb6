#include "device_factor/enclave_backend.hpp"

#include <fmt/format.h>

#include <utility>

#include "device_factor/jwk.hpp"
#include "device_factor/der_signature.hpp"
#include "device_factor/names.hpp"

namespace kelpforge_app_lib::device_factor {

namespace {

constexpr std::size_t kUncompressedPointSize = 65;
constexpr std::uint8_t kUncompressedTag = 0x04;

}  // namespace

EnclaveBackend::EnclaveBackend(std::unique_ptr<kf_platform::EnclaveKey> key)
    : key_(std::move(key)) {}

std::unique_ptr<EnclaveBackend> EnclaveBackend::find(kf_platform::Enclave& enclave) {
  auto key = enclave.find_key(kSecureEnclaveLabel);
  if (!key) return nullptr;
  return std::make_unique<EnclaveBackend>(std::move(key));
}

std::expected<std::unique_ptr<EnclaveBackend>, std::string> EnclaveBackend::load_or_create(
    kf_platform::Enclave& enclave) {
  if (auto found = find(enclave)) return found;
  if (auto created = enclave.create_key(kSecureEnclaveLabel); !created) {
    return std::unexpected(fmt::format("Secure Enclave generate: {}", created.error().message()));
  }
  if (auto found = find(enclave)) return found;
  return std::unexpected(std::string("Secure Enclave key generated but not retrievable (entitlements?)"));
}

std::expected<std::string, std::string> EnclaveBackend::public_key_jwk() const {
  auto point = key_->public_key();
  if (!point) {
    if (point.error().kind() == kf_platform::EnclaveError::Kind::NoPublicKey) {
      return std::unexpected(std::string("no Secure Enclave public key"));
    }
    return std::unexpected(std::string("no public key external representation"));
  }
  if (point->size() != kUncompressedPointSize || (*point)[0] != kUncompressedTag) {
    return std::unexpected(fmt::format("unexpected EC public key encoding (len {})", point->size()));
  }
  const std::span<const std::uint8_t> bytes(*point);
  return jwk_from_xy(bytes.subspan(1, 32), bytes.subspan(33, 32));
}

std::expected<Signature, std::string> EnclaveBackend::sign(std::span<const std::uint8_t> message) const {
  auto der = key_->sign(message);
  if (!der) return std::unexpected(fmt::format("Secure Enclave sign: {}", der.error().message()));
  auto raw = der_signature_to_raw(*der);
  if (!raw) return std::unexpected(fmt::format("DER signature parse: {}", raw.error()));
  return *raw;
}

}  // namespace kelpforge_app_lib::device_factor
