#pragma once
// Comparing digests without revealing where they differ.

#include <openssl/crypto.h>

#include <string_view>

namespace kelpforge_app_lib::fs {

// Byte-exact equality; texts of equal length are compared in time independent of their content.
[[nodiscard]] inline bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelpforge_app_lib::fs
