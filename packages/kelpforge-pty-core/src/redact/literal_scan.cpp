#include "redact/literal_scan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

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
};

// Case-insensitive rules also match U+017F (long s) for "s" and U+212A (Kelvin sign) for
// "k"; a text that holds either is searched by those rules without a literal check.
constexpr RequiredText kRequired[] = {
    {kBegin, "-----BEGIN ", false},
    {kEnd, "-----END ", false},
    {kPutty, "PuTTY-User-Key-File-", false},
    {kWhsec, "whsec_", false},
    {kStripeLive, "[srp]k_live_", false},
    {kStripeTest, "[srp]k_test_", false},
    {kGhClassic, "gh[pousr]_", false},
    {kGhFine, "github_pat_", false},
    {kGitlab, "glpat-", false},
    {kAwsId, "A[KS]IA", false},
    {kAwsSecret, "aws_secret_access_key", true},
    {kSlack, "xox[baprs]-", false},
    {kSlackApp, "xapp-", false},
    {kGoogleApi, "AIza", false},
    {kGoogleOauth, "ya29.", false},
    {kBearer, "Bearer", false},
    {kAiKey, "sk-", false},
    {kJwt, "eyJ", false},
    {kNpmAuth, "_authToken", false},
    {kNpmPass, "_password", false},
    {kKwSecret, "secret", true},
    {kKwToken, "token", true},
    {kKwApiSep, "api[_-]key", true},
    {kKwApiKey, "apikey", true},
    {kKwPass, "pass[wp]", true},
    {kKwCredential, "credential", true},
    {kPasswordOption, "-password", true},
    {kFoldS, "\xC5\xBF", false},
    {kFoldK, "\xE2\x84\xAA", false},
    {kScheme, "://", false},
    {kSsnShape, "[0123456789][0123456789][0123456789]-[0123456789][0123456789]-"
                "[0123456789][0123456789][0123456789][0123456789]", false},
    {kAuthorization, "authorization", true},
    {kUserOption, "-u", false},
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
bool env_secret_possible(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (char sep : {':', '='}) {
    std::size_t from = 0;
    while (from < text.size()) {
      const void* hit = std::memchr(s + from, sep, text.size() - from);
      if (!hit) break;
      const std::size_t at = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - s);
      from = at + 1;
      std::size_t j = at;
      while (j > 0 && (ascii_space(s[j - 1]) || s[j - 1] >= 0x80)) --j;
      const bool quoted = j > 0 && (s[j - 1] == '"' || s[j - 1] == '\'');
      if (quoted) {
        --j;
        std::size_t k = at + 1;
        while (k < text.size() && (ascii_space(s[k]) || s[k] >= 0x80)) ++k;
        if (k >= text.size() || (s[k] != '"' && s[k] != '\'') || (k + 1 < text.size() && s[k + 1] == '[')) continue;
      }
      const std::size_t name_end = j;
      while (j > 0 && (name_char(s[j - 1]) || s[j - 1] >= 0x80 || s[j - 1] == '-')) --j;
      if (name_end - j >= 5 && contains_keyword(text.substr(j, name_end - j))) return true;
    }
  }
  return false;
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

// The automaton's step is a chain of three operations per byte; two parts of a long text
// read side by side keep the processor busy in between. The second part starts early
// enough to hold every required text that ends in it whole (none is longer than a lane),
// and its first run of card characters is joined to the run the first part had there.
constexpr std::size_t kSplitBytes = 512;
constexpr std::size_t kOverlap = 64;

__attribute__((target("avx2"))) Seen read_avx2_one(std::string_view text, const Automaton& a) {
  Whole state{}, seen{};
  const Whole start = a.start.whole;
  std::uint32_t run = 0, longest = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    state = ((state << 1) | start) & a.mask[c].whole;
    seen |= state;
    run = (run + a.digit[c]) & a.keeps_card_run[c];
    longest = std::max(longest, run);
  }
  Seen out;
  for (int i = 0; i < kLaneCount; ++i) out.lane[i] = seen[i];
  out.longest_card_run = longest;
  return out;
}

__attribute__((target("avx2"))) Seen read_avx2(std::string_view text, const Automaton& a) {
  if (text.size() < kSplitBytes) return read_avx2_one(text, a);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  // The first part reads [0, half), the second [second, size): their overlap holds every
  // required text that begins in the first and ends in the second.
  const std::size_t half = text.size() / 2;
  const std::size_t second = half - kOverlap;
  const std::size_t second_length = text.size() - second;  // >= half
  Whole state1{}, seen1{}, state2{}, seen2{};
  const Whole start = a.start.whole;
  std::uint32_t run1 = 0, longest1 = 0, run2 = 0, longest2 = 0;
  std::uint32_t lead2 = 0;  // the second part's run up to its first reset
  bool reset2 = false;
  const auto step_second = [&](unsigned char c2) __attribute__((always_inline)) {
    state2 = ((state2 << 1) | start) & a.mask[c2].whole;
    seen2 |= state2;
    run2 = (run2 + a.digit[c2]) & a.keeps_card_run[c2];
    reset2 = reset2 || a.keeps_card_run[c2] == 0;
    lead2 = reset2 ? lead2 : run2;
    longest2 = std::max(longest2, run2);
  };
  const auto step_first = [&](unsigned char c1) __attribute__((always_inline)) {
    state1 = ((state1 << 1) | start) & a.mask[c1].whole;
    seen1 |= state1;
    run1 = (run1 + a.digit[c1]) & a.keeps_card_run[c1];
    longest1 = std::max(longest1, run1);
  };
  for (std::size_t i = 0; i < second; ++i) {
    step_first(s[i]);
    step_second(s[second + i]);
  }
  const std::uint32_t run1_before_second = run1;  // the run that goes on into the second part
  for (std::size_t i = second; i < half; ++i) {
    step_first(s[i]);
    step_second(s[second + i]);
  }
  for (std::size_t i = half; i < second_length; ++i) step_second(s[second + i]);
  Seen out;
  for (int k = 0; k < kLaneCount; ++k) out.lane[k] = seen1[k] | seen2[k];
  out.longest_card_run = std::max({longest1, longest2, run1_before_second + lead2});
  return out;
}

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

Seen read_text(std::string_view text) {
  static const bool avx2 = [] {
    __builtin_cpu_init();  // the first call may come from another unit's static initialisation
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2 ? read_avx2(text, automaton()) : read_sse2(text, automaton());
}

}  // namespace

bool automaton_complete() { return automaton().complete; }

Candidates find_candidates(std::string_view text) {
  const Automaton& a = automaton();
  if (!a.complete) {
    Candidates all;
    all.rules.set();
    all.ssn = all.pan = true;
    return all;
  }
  const Seen seen = read_text(text);
  auto found = [&](Lit id) { return (seen.lane[a.finals[id].lane] & a.finals[id].bit) != 0; };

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
  c.rules[19] = fold || (keyword && env_secret_possible(text));
  c.rules[20] = fold || found(kPasswordOption);
  c.rules[21] = found(kScheme) && dsn_possible(text);
  c.rules[22] = fold || found(kAuthorization);
  c.rules[23] = found(kUserOption);
  c.rules[24] = c.rules[25] = fold || found(kKwPass);
  c.ssn = found(kSsnShape);
  c.pan = seen.longest_card_run >= 13;
  return c;
}

}  // namespace kelpforge_pty_core::redact::literal_scan
