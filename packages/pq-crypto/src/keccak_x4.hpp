#pragma once
// Four Keccak sponges side by side, for the vector unit: the matrix and noise sampling of
// key generation run four independent SHAKE instances at once. Each lane of the state
// holds lane i of instance k at lanes[i][k]. Only used where avx2_available() says so;
// the scalar sponge is the reference.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pq_crypto::keccak {

// Whether this processor (and its operating system) runs AVX2 code.
[[nodiscard]] bool avx2_available() noexcept;

class Shake4x {
 public:
  explicit Shake4x(std::size_t rate) noexcept : rate_(rate) {}
  Shake4x(const Shake4x&) = delete;
  Shake4x& operator=(const Shake4x&) = delete;
  ~Shake4x();

  // Absorbs four inputs of the same length, shorter than the rate, and pads them; only
  // the squeeze functions may follow.
  void absorb_once(const std::array<std::span<const std::uint8_t>, 4>& inputs) noexcept;
  // Appends `blocks` whole blocks to each of the four outputs.
  void squeeze_blocks(const std::array<std::uint8_t*, 4>& outputs, std::size_t blocks) noexcept;

 private:
  alignas(32) std::uint64_t lanes_[25][4] = {};
  std::size_t rate_;
  bool fresh_ = true;  // the first squeezed block needs no permutation beyond the padding one
};

}  // namespace pq_crypto::keccak
