#pragma once
// An ECDSA P-256 signature as the enclave writes it (X9.62: the DER of SEQUENCE { r INTEGER,
// s INTEGER }) turned into r then s, 32 bytes big-endian each. The reading is strict DER:
// definite short lengths, minimal positive integers, both in 1..n-1, nothing after the
// sequence.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "device_factor/device_backend.hpp"

namespace kelpforge_app_lib::device_factor {

// The raw signature, or a fixed description of the first fault found.
std::expected<Signature, std::string> der_signature_to_raw(std::span<const std::uint8_t> der);

}  // namespace kelpforge_app_lib::device_factor
