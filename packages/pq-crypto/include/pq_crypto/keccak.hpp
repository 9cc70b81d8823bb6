#pragma once
// Keccak-f[1600] and the sponge functions built on it: SHA3-256, SHA3-512 and the
// extendable-output functions SHAKE128 and SHAKE256 with incremental squeezing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pq_crypto::keccak {

using State = std::array<std::uint64_t, 25>;

// The 24-round permutation, lanes indexed x + 5*y.
void permute(State& state) noexcept;

// A sponge with a fixed rate (bytes) and domain-separation suffix. Absorb, then squeeze;
// the first squeeze pads the input. The state is wiped when the sponge is destroyed.
class Sponge {
 public:
  Sponge(std::size_t rate, std::uint8_t suffix) noexcept : rate_(rate), suffix_(suffix) {}
  Sponge(const Sponge&) = delete;
  Sponge& operator=(const Sponge&) = delete;
  ~Sponge();

  std::size_t rate() const { return rate_; }

  // Absorbing after the first squeeze is a caller error and is ignored.
  void absorb(std::span<const std::uint8_t> input) noexcept;
  void squeeze(std::span<std::uint8_t> output) noexcept;
  // Squeezes whole blocks of rate() bytes; only valid while squeezing is block-aligned,
  // which holds when nothing but squeeze_blocks has been called since absorbing ended.
  void squeeze_blocks(std::uint8_t* output, std::size_t blocks) noexcept;

 private:
  void pad() noexcept;

  State state_{};
  std::size_t rate_;
  std::size_t offset_ = 0;  // byte position inside the current block
  std::uint8_t suffix_;
  bool squeezing_ = false;
};

inline constexpr std::size_t kShake128Rate = 168;
inline constexpr std::size_t kShake256Rate = 136;

class Shake128 : public Sponge {
 public:
  Shake128() noexcept : Sponge(kShake128Rate, 0x1F) {}
};

class Shake256 : public Sponge {
 public:
  Shake256() noexcept : Sponge(kShake256Rate, 0x1F) {}
};

std::array<std::uint8_t, 32> sha3_256(std::span<const std::uint8_t> input) noexcept;
std::array<std::uint8_t, 64> sha3_512(std::span<const std::uint8_t> input) noexcept;
// One-shot SHAKE256 of the input into output.
void shake256(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) noexcept;

}  // namespace pq_crypto::keccak
