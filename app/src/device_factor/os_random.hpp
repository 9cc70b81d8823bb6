#pragma once
// Bytes from the operating system's random source (getrandom(2)).

#include <cstdint>
#include <expected>
#include <span>

#include "device_factor/error.hpp"

namespace kelpforge_app_lib::device_factor {

// Fills `out` completely, or fails with RandomSource.
std::expected<void, DeviceFactorError> fill_os_random(std::span<std::uint8_t> out);

}  // namespace kelpforge_app_lib::device_factor
