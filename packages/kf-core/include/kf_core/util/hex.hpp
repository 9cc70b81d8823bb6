#pragma once
// Lowercase hexadecimal.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kf_core::util {

std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

// Accepts lowercase only; an odd length or any other character gives nullopt.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> hex_decode_lower(std::string_view text);

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace kf_core::util
