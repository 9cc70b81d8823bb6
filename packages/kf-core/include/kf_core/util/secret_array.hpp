#pragma once
// A fixed number of secret bytes held in place: a key of a fixed size inside a key
// structure, a seed on the stack. Like SecretBuffer it is wiped when destroyed, cannot be
// copied and has no text form; it exists beside SecretBuffer because its users take
// fixed-extent spans (the sizes are checked at compile time) and need no heap block. Bytes
// in place cannot be handed over, so a move copies them and wipes the source.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kf_core/util/wipe.hpp"

namespace kf_core::util {

template <std::size_t N>
class SecretArray {
 public:
  // N zero bytes, to be filled in place.
  SecretArray() = default;
  explicit SecretArray(std::span<const std::uint8_t, N> bytes) noexcept { std::ranges::copy(bytes, bytes_.begin()); }

  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_.data(), N); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      wipe(other.bytes_.data(), N);
    }
    return *this;
  }
  ~SecretArray() { wipe(bytes_.data(), N); }

  static constexpr std::size_t size() { return N; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

}  // namespace kf_core::util
