#include "redact/literal_scan.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <vector>

#include <immintrin.h>

#include "kf_core/util/ascii.hpp"

namespace kelpforge_pty_core::redact::literal_scan {
namespace {

// Required texts, written as bytes with [...] for a set of bytes at one position.
enum Lit : std::uint8_t {
  kBegin, kEnd, kPutty, kWhsec, kStripeLive, kStripeTest, kGhClassic, kGhFine, kGitlab, kAwsId,
  kAwsSecret, kSlack, kSlackApp, kGoogleApi, kGoogleOauth, kBearer, kAiKey, kJwt, kNpmAuth, kNpmPass,
  kKwSecret, kKwToken, kKwApiSep, kKwApiKey, kKwPass, kKwCredential, kPasswordOption,
  kFoldS, kFoldK, kScheme, kSsnShape, kAuthorization, kUserOption, kLitCount
};

struct RequiredText {
  Lit id;
  std::string_view pattern;
  bool caseless;  // ASCII letters match both cases
  // The group of the fast read's first look (eight): texts whose first bytes are alike
  // share one, so that few places of everyday text pass the look. (The fast read finds the
  // SSN shape and the two folding characters from masks of their bytes instead.)
  std::uint8_t group;
};

// Case-insensitive rules also match U+017F (long s) for "s" and U+212A (Kelvin sign) for
// "k"; a text that holds either is searched by those rules without a literal check.
constexpr RequiredText kRequired[] = {
    {kBegin, "-----BEGIN ", false, 0},
    {kEnd, "-----END ", false, 0},
    {kPutty, "PuTTY-User-Key-File-", false, 7},
    {kWhsec, "whsec_", false, 5},
    {kStripeLive, "[srp]k_live_", false, 5},
    {kStripeTest, "[srp]k_test_", false, 5},
    {kGhClassic, "gh[pousr]_", false, 4},
    {kGhFine, "github_pat_", false, 4},
    {kGitlab, "glpat-", false, 4},
    {kAwsId, "A[KS]IA", false, 7},
    {kAwsSecret, "aws_secret_access_key", true, 2},
    {kSlack, "xox[baprs]-", false, 6},
    {kSlackApp, "xapp-", false, 6},
    {kGoogleApi, "AIza", false, 7},
    {kGoogleOauth, "ya29.", false, 6},
    {kBearer, "Bearer", false, 7},
    {kAiKey, "sk-", false, 5},
    {kJwt, "eyJ", false, 6},
    {kNpmAuth, "_authToken", false, 3},
    {kNpmPass, "_password", false, 3},
    {kKwSecret, "secret", true, 1},
    {kKwToken, "token", true, 1},
    {kKwApiSep, "api[_-]key", true, 2},
    {kKwApiKey, "apikey", true, 2},
    {kKwPass, "pass[wp]", true, 5},
    {kKwCredential, "credential", true, 1},
    {kPasswordOption, "-password", true, 0},
    {kFoldS, "\xC5\xBF", false, 7},
    {kFoldK, "\xE2\x84\xAA", false, 7},
    {kScheme, "://", false, 3},
    {kSsnShape, "[0123456789][0123456789][0123456789]-[0123456789][0123456789]-"
                "[0123456789][0123456789][0123456789][0123456789]", false, 0},
    {kAuthorization, "authorization", true, 2},
    {kUserOption, "-u", false, 0},
};

// Four 64-bit lanes, as one AVX2 register or two SSE registers.
using Half = std::uint64_t __attribute__((vector_size(16)));
using Whole = std::uint64_t __attribute__((vector_size(32)));
constexpr int kLaneCount = 4;

// The byte set of each position of a required text.
std::vector<std::array<bool, 256>> positions(const RequiredText& lit) {
  std::vector<std::array<bool, 256>> out;
  for (std::size_t i = 0; i < lit.pattern.size(); ++i) {
    std::array<bool, 256> set{};
    auto add = [&](unsigned char c) {
      set[c] = true;
      if (lit.caseless && c >= 'a' && c <= 'z') set[c - 'a' + 'A'] = true;
      if (lit.caseless && c >= 'A' && c <= 'Z') set[c - 'A' + 'a'] = true;
    };
    if (lit.pattern[i] == '[') {
      for (++i; lit.pattern[i] != ']'; ++i) add(static_cast<unsigned char>(lit.pattern[i]));
    } else {
      add(static_cast<unsigned char>(lit.pattern[i]));
    }
    out.push_back(set);
  }
  return out;
}

// Shift-and automaton over all required texts at once: one bit per position of each
// text, each text within one 64-bit lane.
struct Automaton {
  union Lanes {
    Whole whole;
    Half half[2];
    std::uint64_t lane[kLaneCount];
  };
  alignas(32) std::array<Lanes, 256> mask{};
  alignas(32) Lanes start{};
  struct Final {
    int lane;
    std::uint64_t bit;
  };
  std::array<Final, kLitCount> finals{};
  // False if the texts did not fit the lanes; every rule is then searched.
  bool complete = true;
  // Per byte: 1 for an ASCII digit; whether the byte can be part of a card number
  // (digits of any script, single spaces or hyphens).
  std::array<std::uint32_t, 256> digit{};
  std::array<std::uint32_t, 256> keeps_card_run{};

  Automaton() {
    std::array<int, kLaneCount> used{};
    for (const RequiredText& lit : kRequired) {
      const auto sets = positions(lit);
      const int len = static_cast<int>(sets.size());
      int lane = 0;
      while (lane < kLaneCount && used[lane] + len > 64) ++lane;
      if (lane == kLaneCount) {
        complete = false;
        return;
      }
      const int first = used[lane];
      used[lane] += len;
      for (int k = 0; k < len; ++k)
        for (int c = 0; c < 256; ++c)
          if (sets[k][c]) mask[c].lane[lane] |= std::uint64_t{1} << (first + k);
      start.lane[lane] |= std::uint64_t{1} << first;
      finals[lit.id] = {lane, std::uint64_t{1} << (first + len - 1)};
    }
    for (int c = 0; c < 256; ++c) {
      digit[c] = c >= '0' && c <= '9';
      keeps_card_run[c] = (digit[c] || c == ' ' || c == '-' || c >= 0x80) ? ~0u : 0u;
    }
  }
};

const Automaton& automaton() {
  static const Automaton a;
  return a;
}

bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool contains_keyword(std::string_view region) {
  static constexpr std::string_view kKeywords[] = {"secret", "token", "apikey", "api_key", "api-key",
                                                   "password", "passwd", "passphrase", "credential"};
  for (std::size_t i = 0; i < region.size(); ++i) {
    for (std::string_view kw : kKeywords) {
      if (region.size() - i < kw.size()) continue;
      std::size_t k = 0;
      while (k < kw.size() && kf_core::util::ascii_lower(region[i + k]) == kw[k])
        ++k;
      if (k == kw.size()) return true;
    }
  }
  return false;
}

// A secret-named variable needs a name that holds a keyword, then an optional closing
// quote, then optional white space, then ":" or "=". Looks left from every ":" and "=":
// over white space, one quote, then over the name; bytes of other scripts count as both
// white space and name (a superset of what the rule accepts). After a quote the value
// must be quoted too and not start with "[": looks right over white space for that.
// Calls `found` with the name run [begin, end) of each separator that passes, in order of
// the separators; stops when it returns false.
bool space_or_other_script(unsigned char c) { return ascii_space(c) || c >= 0x80; }
bool name_or_other_script(unsigned char c) { return name_char(c) || c >= 0x80 || c == '-'; }

// The name run of the separator at `at` if it passes (see below): [begin, end).
struct NameRun {
  std::size_t begin = 0, end = 0;
};
std::optional<NameRun> secret_name_before(std::string_view text, std::size_t at) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t j = at;
  while (j > 0 && space_or_other_script(s[j - 1])) --j;
  const bool quoted = j > 0 && (s[j - 1] == '"' || s[j - 1] == '\'');
  if (quoted) {
    --j;
    std::size_t k = at + 1;
    while (k < text.size() && space_or_other_script(s[k])) ++k;
    if (k >= text.size() || (s[k] != '"' && s[k] != '\'') || (k + 1 < text.size() && s[k + 1] == '['))
      return std::nullopt;
  }
  const std::size_t name_end = j;
  while (j > 0 && name_or_other_script(s[j - 1])) --j;
  if (name_end - j >= 5 && contains_keyword(text.substr(j, name_end - j))) return NameRun{j, name_end};
  return std::nullopt;
}

// A secret-named variable needs a name that holds a keyword, then an optional closing
// quote, then optional white space, then ":" or "=". Looks left from a ":" or "=": over
// white space, one quote, then over the name; bytes of other scripts count as both white
// space and name (a superset of what the rule accepts). After a quote the value must be
// quoted too and not start with "[": looks right over white space for that.
// Calls `found` with the name run of each separator that passes, in order; stops when it
// returns false. When every keyword's place is known, only the separator that each
// keyword's name run leads to is looked at (the one the name walk from it would reach).
template <class Found>
void for_each_secret_name(std::string_view text, const KeywordPlaces& keywords, Found found) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (keywords.complete) {
    std::size_t last = n;
    for (const std::size_t keyword_at : keywords.at) {
      std::size_t e = keyword_at;
      while (e < n && name_or_other_script(s[e])) ++e;
      if (e < n && (s[e] == '"' || s[e] == '\'')) ++e;
      while (e < n && space_or_other_script(s[e])) ++e;
      if (e >= n || (s[e] != ':' && s[e] != '=') || e == last) continue;
      last = e;
      if (const auto run = secret_name_before(text, e); run && !found(run->begin, run->end)) return;
    }
    return;
  }
  // The next ":" and the next "=" at or after the position (the text's size when none).
  auto next = [&](char sep, std::size_t from) {
    const void* hit = from < n ? std::memchr(s + from, sep, n - from) : nullptr;
    return hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - s) : n;
  };
  std::size_t colon = next(':', 0), equals = next('=', 0);
  while (colon < n || equals < n) {
    const std::size_t at = std::min(colon, equals);
    if (at == colon) colon = next(':', at + 1);
    else equals = next('=', at + 1);
    if (const auto run = secret_name_before(text, at); run && !found(run->begin, run->end)) return;
  }
}

bool env_secret_possible(std::string_view text, const KeywordPlaces& keywords) {
  bool possible = false;
  for_each_secret_name(text, keywords, [&](std::size_t, std::size_t) {
    possible = true;
    return false;
  });
  return possible;
}

// A URL password needs "://", a user name, ":", a password and "@", with no white space,
// "/" or "@" in user name or password (and no ":" in the user name).
bool dsn_possible(std::string_view text) {
  std::size_t from = 0;
  while ((from = text.find("://", from)) != std::string_view::npos) {
    std::size_t i = from + 3;
    from += 3;
    const std::size_t user = i;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (ascii_space(c) || c == ':' || c == '@' || c == '/') break;
      ++i;
    }
    if (i == user || i >= text.size() || text[i] != ':') continue;
    const std::size_t pass = ++i;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (ascii_space(c) || c == '@' || c == '/') break;
      ++i;
    }
    if (i > pass && i < text.size() && text[i] == '@') return true;
  }
  return false;
}


// What one read of the text finds: which required texts occur, and the most ASCII digits
// in one run of card-number characters.
struct Seen {
  std::uint64_t lane[kLaneCount] = {};
  std::uint32_t longest_card_run = 0;
};

Seen read_sse2(std::string_view text, const Automaton& a) {
  Half state0{}, state1{}, seen0{}, seen1{};
  const Half start0 = a.start.half[0], start1 = a.start.half[1];
  std::uint32_t run = 0, longest = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    state0 = ((state0 << 1) | start0) & a.mask[c].half[0];
    state1 = ((state1 << 1) | start1) & a.mask[c].half[1];
    seen0 |= state0;
    seen1 |= state1;
    run = (run + a.digit[c]) & a.keeps_card_run[c];
    longest = std::max(longest, run);
  }
  return Seen{{seen0[0], seen0[1], seen1[0], seen1[1]}, longest};
}

// What one read of the text found: which required texts occur, and whether a run of
// card-number characters holds 13 ASCII digits or more.
struct Found {
  std::bitset<kLitCount> texts;
  bool long_card_run = false;
  KeywordPlaces keywords;
};

bool is_keyword(Lit id) {
  return id == kKwSecret || id == kKwToken || id == kKwApiSep || id == kKwApiKey || id == kKwPass ||
         id == kKwCredential;
}

Found read_portable(std::string_view text) {
  const Automaton& a = automaton();
  Found out;
  if (!a.complete) {
    out.texts.set();
    out.long_card_run = true;
    return out;
  }
  const Seen seen = read_sse2(text, a);
  for (const RequiredText& lit : kRequired)
    out.texts[lit.id] = (seen.lane[a.finals[lit.id].lane] & a.finals[lit.id].bit) != 0;
  out.long_card_run = seen.longest_card_run >= 13;
  return out;
}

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
  const auto long_s = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(equal(v[0], 0xC5), equal(v[1], 0xBF))));
  const auto kelvin = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(equal(v[0], 0xE2), equal(v[1], 0x84)), equal(v[2], 0xAA))));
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

Found read_text(std::string_view text) {
  static const bool avx2 = [] {
    __builtin_cpu_init();  // the first call may come from another unit's static initialisation
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2 ? read_avx2(text) : read_portable(text);
}

Candidates candidates_from(std::string_view text, const Found& seen) {
  auto found = [&](Lit id) { return seen.texts[id]; };
  const bool fold = found(kFoldS) || found(kFoldK);
  const bool keyword = found(kKwSecret) || found(kKwToken) || found(kKwApiSep) || found(kKwApiKey) ||
                       found(kKwPass) || found(kKwCredential);
  Candidates c;
  c.rules[0] = found(kBegin) && found(kEnd);
  c.rules[1] = found(kBegin);
  c.rules[2] = found(kPutty);
  c.rules[3] = found(kWhsec);
  c.rules[4] = c.rules[5] = found(kStripeLive) || found(kStripeTest);
  c.rules[6] = found(kGhClassic);
  c.rules[7] = found(kGhFine);
  c.rules[8] = found(kGitlab);
  c.rules[9] = found(kAwsId);
  c.rules[10] = fold || found(kAwsSecret);
  c.rules[11] = found(kSlack);
  c.rules[12] = found(kSlackApp);
  c.rules[13] = found(kGoogleApi);
  c.rules[14] = found(kGoogleOauth);
  c.rules[15] = found(kBearer);
  c.rules[16] = found(kAiKey);
  c.rules[17] = found(kJwt);
  c.rules[18] = found(kNpmAuth) || found(kNpmPass);
  c.fold = fold;
  c.keywords = seen.keywords;
  for (const RequiredText& lit : kRequired) c.texts[lit.id] = seen.texts[lit.id];
  c.rules[kSecretNameRule] = fold || (keyword && env_secret_possible(text, c.keywords));
  c.rules[20] = fold || found(kPasswordOption);
  c.rules[21] = found(kScheme) && dsn_possible(text);
  c.rules[22] = fold || found(kAuthorization);
  c.rules[23] = found(kUserOption);
  c.rules[24] = c.rules[25] = fold || found(kKwPass);
  c.ssn = found(kSsnShape);
  c.pan = seen.long_card_run;
  return c;
}

}  // namespace

bool automaton_complete() { return automaton().complete; }

std::optional<std::vector<std::size_t>> secret_name_starts(std::string_view text, const Candidates& candidates) {
  if (candidates.fold) return std::nullopt;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::vector<std::size_t> starts;
  for_each_secret_name(text, candidates.keywords, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      if (name_char(s[p]) && (p == 0 || !name_char(s[p - 1])) && (starts.empty() || starts.back() < p))
        starts.push_back(p);
    }
    return true;
  });
  return starts;
}

Candidates find_candidates(std::string_view text) { return candidates_from(text, read_text(text)); }

Candidates candidates_after(const Candidates& before, std::string_view text, const std::vector<Span>& replaced) {
  // A required text that overlaps a span begins at most this far before it and ends at most
  // this far after it.
  constexpr std::size_t kReach = 24;
  Found seen;
  for (const RequiredText& lit : kRequired) seen.texts[lit.id] = before.texts[lit.id];
  seen.long_card_run = before.pan;
  for (const Span& span : replaced) {
    const std::size_t begin = span.begin > kReach ? span.begin - kReach : 0;
    const std::size_t end = std::min(text.size(), span.end + kReach);
    const Found around = read_text(text.substr(begin, end - begin));
    for (const RequiredText& lit : kRequired) {
      if (lit.id != kSsnShape) seen.texts[lit.id] = seen.texts[lit.id] || around.texts[lit.id];
    }
  }
  // The secret-named variable rule has run: its places are not needed any more.
  seen.keywords.complete = true;
  return candidates_from(text, seen);
}

Candidates find_candidates_portable(std::string_view text) { return candidates_from(text, read_portable(text)); }

}  // namespace kelpforge_pty_core::redact::literal_scan
