/*
 * Turns bytes into hex text and back, hashes them with OpenSSL's SHA-256 and makes a simple
 * counting input, so that tests can compare keys and digests as short readable strings.
 */
#pragma once
// Small byte helpers shared by the tests.

#include <openssl/sha.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pq_crypto_test {

// The high half of each byte comes first and leading zeros stay, so 0x0a gives "0a".
inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// Takes two characters at a time; std::stoi throws when a pair does not begin with a number.
inline std::vector<std::uint8_t> unhex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  return hex(digest);
}

// Bytes 0, 1, 2, ... n-1.
template <std::size_t N>
std::array<std::uint8_t, N> counting_bytes() {
  std::array<std::uint8_t, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

}  // namespace pq_crypto_test
