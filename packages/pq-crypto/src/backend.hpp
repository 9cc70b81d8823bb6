#pragma once
// Which implementation of the sampling steps key generation runs: the portable one, which
// is the reference, or the one that drives four Keccak instances at once with AVX2.

#include "keccak_x4.hpp"

namespace pq_crypto {

enum class Backend { Portable, Avx2 };

inline Backend best_backend() noexcept { return keccak::avx2_available() ? Backend::Avx2 : Backend::Portable; }

}  // namespace pq_crypto
