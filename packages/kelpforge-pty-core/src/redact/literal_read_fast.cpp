// The vectorised read of the literal pre-check, for machines with AVX2.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "redact/required_texts.hpp"

namespace kelpforge_pty_core::redact::literal_scan {
namespace {

// The fast read, 32 bytes at a time. A first look at three bytes of every required text
// at once (Teddy: the bytes' low and high nibbles looked up in tables of eight groups of
// texts) picks the few places where one may begin; each of those is checked byte by
// byte. Card-number runs are counted from each block's digit and run-character masks,
// byte by byte only in blocks whose digits could complete a run of 13.
constexpr int kGroups = 8;
constexpr std::size_t kLookBytes = 3;
constexpr std::size_t kBlock = 32;

struct Filter {
  struct Text {
    Lit id;
    std::vector<std::array<bool, 256>> sets;
    bool keyword;  // every place of it is noted
    std::uint8_t group;
    // Its first four bytes, as far as each is one byte or one letter in either case (the
    // text's bytes in memory order, little-endian); 0 in the mask where a set is wider.
    std::uint32_t head_mask = 0, head_value = 0;
  };
  std::vector<Text> texts;
  std::array<std::vector<std::uint8_t>, kGroups> group_texts;
  alignas(32) std::array<std::array<std::uint8_t, 32>, kLookBytes> low{}, high{};

  Filter() {
    for (const RequiredText& lit : kRequired) {
      // Found from masks of their bytes instead (see read_block).
      if (lit.id == kSsnShape || lit.id == kFoldS || lit.id == kFoldK) continue;
      Text t{lit.id, positions(lit), is_keyword(lit.id), lit.group};
      for (std::size_t k = 0; k < 4 && k < t.sets.size(); ++k) {
        std::vector<int> members;
        for (int c = 0; c < 256; ++c)
          if (t.sets[k][c]) members.push_back(c);
        std::uint32_t mask = 0, value = 0;
        if (members.size() == 1) {
          mask = 0xFF, value = static_cast<std::uint32_t>(members[0]);
        } else if (members.size() == 2 && (members[0] ^ members[1]) == 0x20 && members[0] >= 'A' && members[0] <= 'Z') {
          mask = 0xDF, value = static_cast<std::uint32_t>(members[0]);
        }
        t.head_mask |= mask << (8 * k);
        t.head_value |= value << (8 * k);
      }
      texts.push_back(std::move(t));
    }
    for (std::size_t t = 0; t < texts.size(); ++t) {
      const std::uint8_t group = texts[t].group % kGroups;
      const auto bit = static_cast<std::uint8_t>(1u << group);
      group_texts[group].push_back(static_cast<std::uint8_t>(t));
      for (std::size_t k = 0; k < kLookBytes; ++k) {
        const std::size_t at = k;
        for (int c = 0; c < 256; ++c) {
          if (at < texts[t].sets.size() && !texts[t].sets[at][c]) continue;
          for (int lane = 0; lane < 2; ++lane) {
            low[k][16 * lane + (c & 0xF)] |= bit;
            high[k][16 * lane + (c >> 4)] |= bit;
          }
        }
      }
    }
  }

  bool occurs_at(const Text& t, std::string_view text, std::size_t begin) const {
    if (begin + t.sets.size() > text.size()) return false;
    if (begin + 4 <= text.size()) {  // most places that pass the first look fail here
      std::uint32_t head;
      std::memcpy(&head, text.data() + begin, 4);
      if ((head & t.head_mask) != t.head_value) return false;
    }
    for (std::size_t k = 0; k < t.sets.size(); ++k) {
      if (!t.sets[k][static_cast<unsigned char>(text[begin + k])]) return false;
    }
    return true;
  }
};

const Filter& filter() {
  static const Filter f;
  return f;
}

struct BlockReading {
  Found out;
  std::uint32_t run = 0;  // ASCII digits in the card-number run that goes on at the block's start
  // The previous block's ASCII digits and hyphens, one bit a place: an SSN shape that
  // begins there may end in this block.
  std::uint64_t digits_before = 0, hyphens_before = 0;
};

// The places of the previous block where "ddd-dd-dddd" begins, given that block's digits
// and hyphens in the low half of each mask and this block's in the high half.
inline std::uint64_t ssn_shapes(std::uint64_t d, std::uint64_t h) {
  return d & (d >> 1) & (d >> 2) & (h >> 3) & (d >> 4) & (d >> 5) & (h >> 6) & (d >> 7) & (d >> 8) & (d >> 9) &
         (d >> 10) & 0xFFFFFFFFu;
}

__attribute__((target("avx2"), always_inline)) inline __m256i equal(__m256i bytes, unsigned char c) {
  return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(c)));
}

// One block of 32 places at `block` (which can be read for 34 bytes); its first place is
// text[base], and the first `valid` places are in the text.
__attribute__((target("avx2"), always_inline)) inline void read_block(const Filter& f, std::string_view text,
                                                                       const unsigned char* block, std::size_t base,
                                                                       std::size_t valid, BlockReading& r) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  __m256i v[kLookBytes];
  __m256i groups = _mm256_set1_epi8(-1);
  for (std::size_t k = 0; k < kLookBytes; ++k) {
    v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + k));
    const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(f.low[k].data()));
    const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(f.high[k].data()));
    const __m256i lo = _mm256_shuffle_epi8(low, _mm256_and_si256(v[k], nibble));
    const __m256i hi = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v[k], 4), nibble));
    groups = _mm256_and_si256(groups, _mm256_and_si256(lo, hi));
  }
  const std::uint32_t valid_bits = valid >= 32 ? ~0u : (1u << valid) - 1;
  std::uint32_t places =
      ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(groups, zero))) & valid_bits;
  if (places) {
    alignas(32) std::uint8_t by_place[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(by_place), groups);
    while (places) {
      const int p = __builtin_ctz(places);
      places &= places - 1;
      const std::size_t at = base + static_cast<std::size_t>(p);
      for (std::uint32_t g = by_place[p]; g; g &= g - 1) {
        for (const std::uint8_t t : f.group_texts[__builtin_ctz(g)]) {
          const Filter::Text& required = f.texts[t];
          if ((r.out.texts[required.id] && !required.keyword) || !f.occurs_at(required, text, at)) continue;
          r.out.texts[required.id] = true;
          if (required.keyword) r.out.keywords.at.push_back(at);
        }
      }
    }
  }

  // The two characters that case-insensitive letters also match, byte by byte.
  const __m256i long_s_at = _mm256_and_si256(equal(v[0], 0xC5), equal(v[1], 0xBF));
  const __m256i kelvin_at = _mm256_and_si256(_mm256_and_si256(equal(v[0], 0xE2), equal(v[1], 0x84)), equal(v[2], 0xAA));
  const auto long_s = static_cast<std::uint32_t>(_mm256_movemask_epi8(long_s_at));
  const auto kelvin = static_cast<std::uint32_t>(_mm256_movemask_epi8(kelvin_at));
  if (long_s & valid_bits) r.out.texts[kFoldS] = true;
  if (kelvin & valid_bits) r.out.texts[kFoldK] = true;

  // Signed compares: bytes from 0x80 on are below '0', so they are no digits.
  const __m256i is_digit = _mm256_and_si256(_mm256_cmpgt_epi8(v[0], _mm256_set1_epi8('0' - 1)),
                                            _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), v[0]));
  const __m256i is_hyphen = equal(v[0], '-');
  const auto digits = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_digit)) & valid_bits;
  const auto hyphens = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_hyphen)) & valid_bits;
  if (ssn_shapes(r.digits_before | std::uint64_t{digits} << 32, r.hyphens_before | std::uint64_t{hyphens} << 32))
    r.out.texts[kSsnShape] = true;
  r.digits_before = digits;
  r.hyphens_before = hyphens;

  if (r.out.long_card_run) return;
  const __m256i keeps = _mm256_or_si256(_mm256_or_si256(is_digit, _mm256_cmpgt_epi8(zero, v[0])),
                                        _mm256_or_si256(equal(v[0], ' '), is_hyphen));
  const auto kept = static_cast<std::uint32_t>(_mm256_movemask_epi8(keeps)) & valid_bits;
  const auto count = static_cast<std::uint32_t>(__builtin_popcount(digits));
  // Byte by byte only where 13 digits can meet in one run: within 13 run characters in a
  // row, or in the run that goes on from the block before.
  const std::uint32_t lead = kept == ~0u ? ~0u : (1u << __builtin_ctz(~kept)) - 1;
  const std::uint32_t two = kept & (kept >> 1), four = two & (two >> 2), eight = four & (four >> 4);
  const bool may_reach =
      r.run + count >= 13 &&
      ((eight & (eight >> 5)) != 0 || r.run + static_cast<std::uint32_t>(__builtin_popcount(digits & lead)) >= 13);
  if (may_reach) {
    for (std::size_t p = 0; p < 32; ++p) {
      r.run = (kept >> p) & 1 ? r.run + ((digits >> p) & 1) : 0;
      if (r.run >= 13) {
        r.out.long_card_run = true;
        return;
      }
    }
  } else if (kept == ~0u) {
    r.run += count;
  } else {
    const int last_break = 31 - __builtin_clz(~kept);
    r.run = last_break == 31 ? 0 : static_cast<std::uint32_t>(__builtin_popcount(digits >> (last_break + 1)));
  }
}

}  // namespace

__attribute__((target("avx2"))) Found read_avx2(std::string_view text) {
  const Filter& f = filter();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  BlockReading r;
  std::size_t i = 0;
  for (; i + kBlock + kLookBytes - 1 <= n; i += kBlock) read_block(f, text, s + i, i, kBlock, r);
  // The rest, at most 33 places, from a copy padded with zero bytes (part of no required
  // text and no card-number run).
  alignas(32) unsigned char tail[2 * kBlock + kLookBytes] = {};
  const std::size_t rest = n - i;
  if (rest > 0) std::memcpy(tail, s + i, rest);
  if (rest > 0) read_block(f, text, tail, i, std::min(rest, kBlock), r);
  if (rest > kBlock) read_block(f, text, tail + kBlock, i + kBlock, rest - kBlock, r);
  if (ssn_shapes(r.digits_before, r.hyphens_before)) r.out.texts[kSsnShape] = true;
  r.out.keywords.complete = true;
  return r.out;
}

}  // namespace kelpforge_pty_core::redact::literal_scan
