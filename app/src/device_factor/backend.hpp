#pragma once
// The choice of the device-factor key for one command call: the enclave's key (found or
// created) when the machine has an enclave, else the software key in the credential store
// (read, or created and stored).
// Nothing is kept between calls.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "device_factor/device_backend.hpp"
#include "device_factor/error.hpp"
#include "kf_platform/enclave.hpp"
#include "kf_platform/secret_store.hpp"

namespace kelpforge_app_lib::device_factor {

// Takes one diagnostic line, without its line end.
using DiagnosticSink = std::function<void(std::string_view line)>;

// Writes the line and a line end to standard error in one write.
void write_stderr_line(std::string_view line);

// What the device-factor commands work with: the credential store that holds the software
// key and the install fingerprint, the enclave (null where the machine has none), and where
// the "[device-factor]" line goes.
struct Deps {
  kf_platform::SecretStore& store;
  kf_platform::Enclave* enclave;
  DiagnosticSink diagnostics = write_stderr_line;
};

// 1. With an enclave, its key (EnclaveBackend::load_or_create); when that fails, the line
//    "[device-factor] Secure Enclave unavailable, using software key: {}".
// 2. Else (and without an enclave at once, without a line) the software key: read from the
//    account "ecdsa-p256-pkcs8" (StoredKeyDecode, StoredKeyParse; such an item is left as it
//    is), or, when there is none, a new random key stored there as base64url PKCS#8 DER
//    (NoPublicPoint, KeyEncode; Store when it cannot be stored, and the new key is then not
//    used).
std::expected<std::unique_ptr<DeviceBackend>, DeviceFactorError> backend(const Deps& deps);

}  // namespace kelpforge_app_lib::device_factor
