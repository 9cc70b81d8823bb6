#pragma once
// The texts that the rules' matches require, shared by the two reads of the literal
// pre-check (the portable automaton and the vectorised read).

#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

#include "redact/literal_scan.hpp"

namespace kelpforge_pty_core::redact::literal_scan {

// Required texts, written as bytes with [...] for a set of bytes at one position.
enum Lit : std::uint8_t {
  kBegin, kEnd, kPutty, kWhsec, kStripeLive, kStripeTest, kGhClassic, kGhFine, kGitlab, kAwsId,
  kAwsSecret, kSlack, kSlackApp, kGoogleApi, kGoogleOauth, kBearer, kAiKey, kJwt, kNpmAuth, kNpmPass,
  kKwSecret, kKwToken, kKwApiSep, kKwApiKey, kKwPass, kKwCredential, kPasswordOption,
  kFoldS, kFoldK, kScheme, kSsnShape, kAuthorization, kUserOption, kAuthMember, kClientKeyData, kTlsKey,
  kLitCount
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
inline constexpr RequiredText kRequired[] = {
    {kBegin, "-----BEGIN ", false, 0},
    {kEnd, "-----END ", false, 0},
    {kPutty, "PuTTY-User-Key", false, 7},
    {kWhsec, "whsec_", false, 5},
    {kStripeLive, "[srp]k_live_", false, 5},
    {kStripeTest, "[srp]k_test_", false, 5},
    {kGhClassic, "gh[pousr]_", false, 4},
    {kGhFine, "github_pat_", false, 4},
    {kGitlab, "glpat-", false, 4},
    {kAwsId, "A[KS]IA", false, 7},
    {kAwsSecret, "aws_secret_access", true, 2},
    {kSlack, "xox[baprs]-", false, 6},
    {kSlackApp, "xapp-", false, 6},
    {kGoogleApi, "AIza", false, 7},
    {kGoogleOauth, "ya29.", false, 6},
    {kBearer, "Bearer", false, 7},
    {kAiKey, "sk-", false, 5},
    {kJwt, "eyJ", false, 6},
    {kNpmAuth, "_auth", false, 3},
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
    {kAuthMember, "auth\"", false, 2},
    {kClientKeyData, "key-data", false, 6},
    {kTlsKey, "s.key", false, 1},
};

// The byte set of each position of a required text.
inline std::vector<std::array<bool, 256>> positions(const RequiredText& lit) {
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

// What one read of the text found: which required texts occur, whether a run of
// card-number characters holds 13 ASCII digits or more, and the text's shape.
struct Found {
  std::bitset<kLitCount> texts;
  bool long_card_run = false;
  KeywordPlaces keywords;
  TextShape shape;
};

inline bool is_keyword(Lit id) {
  return id == kKwSecret || id == kKwToken || id == kKwApiSep || id == kKwApiKey || id == kKwPass ||
         id == kKwCredential;
}

// The two reads: the portable one, and the one for machines with AVX2.
Found read_portable(std::string_view text);
Found read_avx2(std::string_view text);

}  // namespace kelpforge_pty_core::redact::literal_scan
