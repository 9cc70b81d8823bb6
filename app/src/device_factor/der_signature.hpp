#pragma once
// An ECDSA P-256 signature as the enclave writes it (X9.62: the DER of SEQUENCE { r INTEGER,
// s INTEGER }) turned into r then s, 32 bytes big-endian each. The reading is strict DER:
// definite short lengths, minimal positive integers, both in 1..n-1, nothing after the
// sequence.

#include <cstdint>
#include <expected>
#include <span>

#include "device_factor/device_backend.hpp"
#include "device_factor/error.hpp"

namespace kelpforge_app_lib::device_factor {

// The raw signature, or DerSignatureParse with the first fault found.
std::expected<Signature, DeviceFactorError> der_signature_to_raw(std::span<const std::uint8_t> der);

}  // namespace kelpforge_app_lib::device_factor
