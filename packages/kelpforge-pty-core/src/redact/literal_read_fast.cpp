// The vectorised read of the literal pre-check, for machines with AVX2.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "redact/required_texts.hpp"
#include "text/hidden_chars.hpp"

namespace kelpforge_pty_core::redact::literal_scan {
namespace {

// The fast read, 32 bytes at a time. A first look at four bytes of every required text
// at once (Teddy: the bytes' low and high nibbles looked up in tables of eight groups of
// texts) picks the few places where one may begin; each of those is checked byte by
// byte. Card-number runs are counted from each block's digit and run-character masks,
// byte by byte only in blocks whose digits could complete a run of 13. In the same pass,
// blocks with bytes from 0x80 on are checked for well-formed UTF-8 (the lookup method of
// Keiser and Lemire: each byte's pair with the byte before it is classified by three nibble
// lookups, and where the third or fourth byte of a sequence must follow, the bits of that
// expectation cancel the pair's), and the lead bytes that can begin a hidden character are
// picked by two more nibble lookups and tested one by one.
constexpr int kGroups = 8;
constexpr std::size_t kLookBytes = 4;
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
  // The heads of a group's texts, eight at a time, so that a place is compared with all of
  // them at once.
  struct alignas(32) Heads {
    std::uint32_t mask[8] = {};
    std::uint32_t value[8] = {};
    std::uint8_t text[8] = {};  // index in `texts`
    std::uint32_t lanes = 0;    // one bit for each lane in use
  };
  std::array<std::vector<Heads>, kGroups> group_heads;
  alignas(32) std::array<std::array<std::uint8_t, 32>, kLookBytes> low{}, high{};
  // The lead bytes of hidden characters from 0xC0 on, by nibbles: one bit per high nibble.
  // (ESC is compared for.)
  alignas(32) std::array<std::uint8_t, 32> hidden_low{}, hidden_high{};

  Filter() {
    const std::array<bool, 256>& hidden = text::hidden_leads();
    for (int c = 0xC0; c < 0x100; ++c) {
      const auto bit = static_cast<std::uint8_t>(1u << ((c >> 4) - 0xC));
      for (int lane = 0; lane < 2; ++lane) {
        hidden_high[16 * lane + (c >> 4)] = bit;
        if (hidden[c]) hidden_low[16 * lane + (c & 0xF)] |= bit;
      }
    }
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
      std::vector<Heads>& heads = group_heads[group];
      if (heads.empty() || heads.back().lanes == 0xFF) heads.emplace_back();
      Heads& last = heads.back();
      const int lane = __builtin_popcount(last.lanes);
      last.mask[lane] = texts[t].head_mask;
      last.value[lane] = texts[t].head_value;
      last.text[lane] = static_cast<std::uint8_t>(t);
      last.lanes |= 1u << lane;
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

  // Past its head (see read_block).
  bool occurs_at(const Text& t, std::string_view text, std::size_t begin) const {
    if (begin + t.sets.size() > text.size()) return false;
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
  // The sequence that ends the previous block may need bytes of this one.
  bool unfinished_before = false;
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

// Well-formed UTF-8, after Keiser and Lemire ("Validating UTF-8 in less than one instruction
// per byte"): the bits of each error that a pair of bytes can show, looked up by the first
// byte's high and low nibble and the second byte's high nibble.
constexpr std::uint8_t kTooShort = 1 << 0;    // a lead, then no continuation
constexpr std::uint8_t kTooLong = 1 << 1;     // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;   // E0, then 80-9F
constexpr std::uint8_t kTooLarge = 1 << 3;    // F4, then 90-BF; F5-FF, then 90-BF
constexpr std::uint8_t kSurrogate = 1 << 4;   // ED, then A0-BF
constexpr std::uint8_t kOverlong2 = 1 << 5;   // C0 or C1, then a continuation
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5-FF, then 80-8F
constexpr std::uint8_t kOverlong4 = 1 << 6;   // F0, then 80-8F
constexpr std::uint8_t kTwoConts = 1 << 7;    // two continuations (an error unless expected)
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// A table for _mm256_shuffle_epi8: the same 16 bytes in both lanes.
struct alignas(32) NibbleTable {
  std::uint8_t bytes[32];
};
constexpr NibbleTable nibble_table(const std::array<std::uint8_t, 16>& t) {
  NibbleTable out{};
  for (std::size_t i = 0; i < 16; ++i) out.bytes[i] = out.bytes[i + 16] = t[i];
  return out;
}

constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
constexpr std::uint8_t kCont = kTooLong | kOverlong2 | kTwoConts;
// By the first byte's high nibble: ASCII, continuation, leads of two, three and four bytes.
constexpr NibbleTable kFirstHigh = nibble_table(
    {kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts, kTwoConts, kTwoConts,
     kTwoConts, kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
     kTooShort | kTooLarge | kTooLarge1000 | kOverlong4});
// By the first byte's low nibble.
constexpr NibbleTable kFirstLow = nibble_table({kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2,
                                                kCarry, kCarry, kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge,
                                                kLarge, kLarge, kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge});
// By the second byte's high nibble: ASCII, continuations 80-8F, 90-9F, A0-BF, leads.
constexpr NibbleTable kSecondHigh = nibble_table(
    {kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
     kCont | kOverlong3 | kTooLarge1000 | kOverlong4, kCont | kOverlong3 | kTooLarge, kCont | kSurrogate | kTooLarge,
     kCont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort});
// The largest byte that leaves no sequence unfinished at each place of a block: a lead of
// two bytes or more last, of three or more second to last, of four third to last do.
alignas(32) constexpr std::uint8_t kLastWhole[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1};

__attribute__((target("avx2"), always_inline)) inline __m256i load_table(const void* p) {
  return _mm256_load_si256(static_cast<const __m256i*>(p));
}

__attribute__((target("avx2"), always_inline)) inline __m256i high_nibbles(__m256i bytes) {
  return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
}

// The error bits of this block's bytes, given the previous block. Zero when well-formed (as
// far as a sequence that runs on into the next block is concerned, that one decides).
__attribute__((target("avx2"), always_inline)) inline __m256i utf8_errors(__m256i input, __m256i previous) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i joined = _mm256_permute2x128_si256(previous, input, 0x21);
  const __m256i prev1 = _mm256_alignr_epi8(input, joined, 16 - 1);
  const __m256i prev2 = _mm256_alignr_epi8(input, joined, 16 - 2);
  const __m256i prev3 = _mm256_alignr_epi8(input, joined, 16 - 3);
  const __m256i first_high = _mm256_shuffle_epi8(load_table(kFirstHigh.bytes), high_nibbles(prev1));
  const __m256i first_low = _mm256_shuffle_epi8(load_table(kFirstLow.bytes), _mm256_and_si256(prev1, nibble));
  const __m256i second_high = _mm256_shuffle_epi8(load_table(kSecondHigh.bytes), high_nibbles(input));
  const __m256i pairs = _mm256_and_si256(_mm256_and_si256(first_high, first_low), second_high);
  // Where the third or fourth byte of a sequence must stand (two after a lead of three bytes
  // or more, three after a lead of four): the top bit, which kTwoConts must set there.
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i expected = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(expected, pairs);
}

// Whether the block ends inside a sequence.
__attribute__((target("avx2"), always_inline)) inline bool ends_unfinished(__m256i input) {
  const __m256i over = _mm256_subs_epu8(input, load_table(kLastWhole));
  return !_mm256_testz_si256(over, over);
}

// One block of 32 places at `block` (which can be read for 35 bytes); its first place is
// text[base], and the first `valid` places are in the text.
// `previous` holds the previous block's bytes (zero before the first) and is set to this one's.
__attribute__((target("avx2"), always_inline)) inline void read_block(const Filter& f, std::string_view text,
                                                                       const unsigned char* block, std::size_t base,
                                                                       std::size_t valid, BlockReading& r,
                                                                       __m256i& previous) {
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
      // The place's first four bytes (zeros past the text's end, which no text's head has).
      std::uint32_t head;
      std::memcpy(&head, block + p, 4);
      const __m256i heads = _mm256_set1_epi32(static_cast<int>(head));
      for (std::uint32_t g = by_place[p]; g; g &= g - 1) {
        for (const Filter::Heads& group : f.group_heads[__builtin_ctz(g)]) {
          const __m256i same =
              _mm256_cmpeq_epi32(_mm256_and_si256(heads, load_table(group.mask)), load_table(group.value));
          auto lanes = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(same))) & group.lanes;
          for (; lanes; lanes &= lanes - 1) {
            const Filter::Text& required = f.texts[group.text[__builtin_ctz(lanes)]];
            if ((r.out.texts[required.id] && !required.keyword) || !f.occurs_at(required, text, at)) continue;
            r.out.texts[required.id] = true;
            if (required.keyword) r.out.keywords.at.push_back(at);
          }
        }
      }
    }
  }

  // The text's shape, and what only bytes from 0x80 on begin. Bytes past the text are zeros:
  // ASCII, no ESC, and after a sequence cut by the text's end they show it unfinished.
  const auto top = static_cast<std::uint32_t>(_mm256_movemask_epi8(v[0]));
  if (top == 0) {
    if (r.unfinished_before) r.out.shape.valid_utf8 = false;
    r.unfinished_before = false;
    if (!r.out.shape.may_hold_hidden &&
        (static_cast<std::uint32_t>(_mm256_movemask_epi8(equal(v[0], 0x1B))) & valid_bits) != 0)
      r.out.shape.may_hold_hidden = true;
  } else {
    r.out.shape.ascii = false;
    // The two characters that case-insensitive letters also match (each begins with a byte
    // from 0x80 on), byte by byte.
    const __m256i long_s_at = _mm256_and_si256(equal(v[0], 0xC5), equal(v[1], 0xBF));
    const __m256i kelvin_at =
        _mm256_and_si256(_mm256_and_si256(equal(v[0], 0xE2), equal(v[1], 0x84)), equal(v[2], 0xAA));
    const auto long_s = static_cast<std::uint32_t>(_mm256_movemask_epi8(long_s_at));
    const auto kelvin = static_cast<std::uint32_t>(_mm256_movemask_epi8(kelvin_at));
    if (long_s & valid_bits) r.out.texts[kFoldS] = true;
    if (kelvin & valid_bits) r.out.texts[kFoldK] = true;
    if (r.out.shape.valid_utf8) {
      const __m256i errors = utf8_errors(v[0], previous);
      if (!_mm256_testz_si256(errors, errors)) r.out.shape.valid_utf8 = false;
      r.unfinished_before = ends_unfinished(v[0]);
    }
    if (!r.out.shape.may_hold_hidden) {
      const __m256i low_nibbles = _mm256_and_si256(v[0], nibble);
      const __m256i hidden = _mm256_and_si256(_mm256_shuffle_epi8(load_table(f.hidden_low.data()), low_nibbles),
                                              _mm256_shuffle_epi8(load_table(f.hidden_high.data()), high_nibbles(v[0])));
      std::uint32_t leads = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hidden, zero)));
      leads |= static_cast<std::uint32_t>(_mm256_movemask_epi8(equal(v[0], 0x1B)));
      for (leads &= valid_bits; leads && !r.out.shape.may_hold_hidden; leads &= leads - 1) {
        const std::size_t at = base + static_cast<std::size_t>(__builtin_ctz(leads));
        r.out.shape.may_hold_hidden = text::hidden_begins_at(text, at);
      }
    }
  }
  previous = v[0];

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
  r.out.shape = TextShape{true, true, false};
  __m256i previous = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + kBlock + kLookBytes - 1 <= n; i += kBlock) read_block(f, text, s + i, i, kBlock, r, previous);
  // The rest, at most 34 places, from a copy padded with zero bytes (part of no required
  // text and no card-number run).
  alignas(32) unsigned char tail[2 * kBlock + kLookBytes] = {};
  const std::size_t rest = n - i;
  if (rest > 0) std::memcpy(tail, s + i, rest);
  if (rest > 0) read_block(f, text, tail, i, std::min(rest, kBlock), r, previous);
  if (rest > kBlock) read_block(f, text, tail + kBlock, i + kBlock, rest - kBlock, r, previous);
  if (r.unfinished_before) r.out.shape.valid_utf8 = false;
  if (ssn_shapes(r.digits_before, r.hyphens_before)) r.out.texts[kSsnShape] = true;
  r.out.keywords.complete = true;
  return r.out;
}

}  // namespace kelpforge_pty_core::redact::literal_scan
