#pragma once
// Overwriting secrets, and a fixed-size byte buffer that does it when it is destroyed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pq_crypto {

// Overwrites the bytes with zeros in a way the compiler may not drop.
void secure_wipe(void* data, std::size_t size) noexcept;

template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  ~SecretBytes() { secure_wipe(bytes_.data(), bytes_.size()); }

  static constexpr std::size_t size() { return N; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

}  // namespace pq_crypto
