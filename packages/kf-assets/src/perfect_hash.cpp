/*
 * Computes SipHash over a message and splits the 128-bit result of a path into the three numbers
 * of the slot index. Both output sizes share one absorbing step and differ in the constants mixed
 * into the state and in the number of finalizations. A change to the constants, the round counts
 * or the split moves paths to other slots, so existing tables would no longer match.
 */
#include "kf_assets/perfect_hash.hpp"

#include <bit>

namespace kf_assets {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  // The order of these steps is part of the algorithm; each one reads words that earlier ones have
  // changed.
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }

  // The word enters v3 before the rounds and v0 after them; both halves are needed for the
  // standard result.
  void compress(std::uint64_t m, int c_rounds) {
    v3 ^= m;
    rounds(c_rounds);
    v0 ^= m;
  }

  std::uint64_t digest_word() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Built byte by byte from the highest index down, so the result does not depend on the machine's
// byte order or on alignment. It reads exactly 8 bytes.
std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Initialises the state and absorbs the message with its length byte; `wide` selects the
// 128-bit variant's tweaks.
SipState absorb(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message, int c_rounds,
                bool wide) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  if (wide) s.v1 ^= 0xee;

  // The length rounded down to whole words: 11 bytes give 8, leaving 3 for the last word.
  const std::size_t full = message.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) s.compress(load_le64(message.data() + i), c_rounds);

  // The top byte holds the length modulo 256 and the left-over bytes fill the word from the
  // bottom. For 11 bytes, bytes 8 to 10 go to bits 0 to 23 and the value 11 to bits 56 to 63. A
  // message of whole words, even an empty one, still gets this extra word.
  std::uint64_t last = static_cast<std::uint64_t>(message.size() & 0xff) << 56;
  for (std::size_t i = full; i < message.size(); ++i)
    last |= static_cast<std::uint64_t>(message[i]) << (8 * (i - full));
  s.compress(last, c_rounds);
  return s;
}

}  // namespace

SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message,
                      int c_rounds, int d_rounds) {
  SipState s = absorb(k0, k1, message, c_rounds, true);
  s.v2 ^= 0xee;
  s.rounds(d_rounds);
  const std::uint64_t h1 = s.digest_word();
  // The second word continues from the state that gave the first, so the first must be read before
  // this line.
  s.v1 ^= 0xdd;
  s.rounds(d_rounds);
  return {h1, s.digest_word()};
}

std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message,
                        int c_rounds, int d_rounds) {
  SipState s = absorb(k0, k1, message, c_rounds, false);
  s.v2 ^= 0xff;
  s.rounds(d_rounds);
  return s.digest_word();
}

PathHash hash_path(std::string_view path, std::uint64_t key) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
  // The upper half of h1 becomes g, its lower half f1, and the lower half of h2 f2; the upper half
  // of h2 is unused.
  const SipHash128 h = siphash128(0, key, bytes, 1, 3);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

}  // namespace kf_assets
