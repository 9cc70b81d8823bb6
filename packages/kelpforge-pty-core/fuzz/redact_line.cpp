// Plants one known secret, of a kind and at a place chosen by the input, into the rest of
// the input, with a format character or a terminal escape sequence before, inside or after
// it, and checks that no trace of its secret part survives redact_line once those are
// taken out of the output. Also checks that the product agrees with the every-rule
// redactor and, for short lines, with the plain patterns, on the input and on a random
// line that mixes pieces of secrets, format characters, escape sequences and noise: no
// line that the plain patterns redact passes unredacted.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "kelpforge_pty_core/redact/redact.hpp"
#include "kelpforge_pty_core/redact/reference.hpp"
#include "random_lines.hpp"
#include "redact/hidden_text.hpp"

namespace {

using namespace kelpforge_pty_core::redact;

struct Planted {
  std::string text;    // what goes into the line
  std::string secret;  // what must not come out
  // A form with white space inside goes first in the line: a rule that takes "the value
  // up to the next white space" after a key with an empty value just before it would
  // otherwise take the form's first word as that value, as the rules say it must.
  bool at_start = false;
};

constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Sixteen digits that pass the Luhn check, in groups of four.
std::string card_number(std::mt19937_64& rng) {
  std::string digits = "4";
  for (int i = 0; i < 14; ++i) digits.push_back(static_cast<char>('0' + rng() % 10));
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {  // the check digit will be rightmost
    int d = digits[digits.size() - 1 - i] - '0';
    if (i % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  digits.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  return digits.substr(0, 4) + " " + digits.substr(4, 4) + " " + digits.substr(8, 4) + " " + digits.substr(12, 4);
}

Planted plant(unsigned kind, std::mt19937_64& rng) {
  auto chars = [&](std::size_t n, std::string_view set) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(set[rng() % set.size()]);
    return s;
  };
  const std::string v = chars(40, kAlnum);
  switch (kind % 40) {
    case 0: return {"-----BEGIN RSA PRIVATE KEY-----" + v + "-----END RSA PRIVATE KEY-----", v};
    case 1: return {"-----BEGIN OPENSSH PRIVATE KEY-----", "-----BEGIN OPENSSH PRIVATE KEY-----"};
    case 2: return {"PuTTY-User-Key-File-3:" + v, v};
    case 3: return {"whsec_" + v, v};
    case 4: return {"sk_live_" + v, v};
    case 5: return {"pk_test_" + v, v};
    case 6: return {"ghp_" + v, v};
    case 7: { const std::string t = chars(60, "ABCDEFabcdef0123456789_"); return {"github_pat_" + t, t}; }
    case 8: { const std::string t = chars(24, "ABCDEFabcdef0123456789_-") + "x"; return {"glpat-" + t, t}; }
    case 9: { const std::string t = chars(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"); return {"AKIA" + t, "AKIA" + t}; }
    case 10: { const std::string t = chars(40, "ABCDEFabcdef0123456789/+="); return {"aws_secret_access_key='" + t + "'", t}; }
    case 11: { const std::string t = chars(30, "ABCDEFabcdef0123456789-") + "x"; return {"xoxb-" + t, t}; }
    case 12: { const std::string t = chars(30, "ABCDEFabcdef0123456789-") + "x"; return {"xapp-" + t, t}; }
    case 13: { const std::string t = chars(34, "ABCDEFabcdef0123456789_-") + "x"; return {"AIza" + t, t}; }
    case 14: { const std::string t = chars(30, "ABCDEFabcdef0123456789_-") + "x"; return {"ya29." + t, t}; }
    case 15: { const std::string t = chars(40, "ABCDEFabcdef0123456789_.-+/="); return {"Bearer " + t, t, true}; }
    case 16: return {"sk-proj-" + v, v};
    case 17: {
      const std::string t = "eyJ" + chars(12, kAlnum) + "." + chars(12, kAlnum) + "." + chars(20, kAlnum);
      return {t, t};
    }
    case 18: return {"_authToken=" + v, v};
    case 19: return {"DB_PASSWORD:" + v, v};
    case 20: return {"--password " + v, v, true};
    case 21: return {"postgres://app:" + v + "@db.internal/app", v};
    case 22: {
      const std::string ssn = std::to_string(100 + rng() % 566) + "-" + std::to_string(10 + rng() % 90) + "-" +
                              std::to_string(1000 + rng() % 9000);
      return {ssn, ssn};
    }
    case 23: {
      const std::string pan = card_number(rng);
      return {pan, pan, true};
    }
    case 24: return {"X-Api-Key=" + v, v};
    case 25: return {"-----BEGIN PGP PRIVATE KEY BLOCK-----" + v + "-----END PGP PRIVATE KEY BLOCK-----", v};
    case 26: return {"Authorization: Basic " + v, v, true};
    case 27: return {"curl -u deploy:" + v, v, true};
    case 28: return {"machine h.example login me password " + v, v, true};
    case 29: return {"POSTGRES://app:" + v + "@db.internal/app", v};
    case 30: return {"\xE3\x81\xAFghp_" + v + "\xE3\x81\xA7\xE3\x81\x99", v};
    case 31: { const std::string t = chars(12, kAlnum) + "-" + chars(12, kAlnum); return {"\\u306fglpat-" + t + "\\u3067", t}; }
    case 32: return {"redis://:" + v + "@cache:6379", v};
    case 33: return {"API_TOKEN\t" + v, v, true};
    case 34: return {"{\"client_secret\": \"" + v.substr(0, 20) + " " + v.substr(20) + "\", \"n\": 1}", v.substr(20), true};
    case 35: return {"x%3Faccess_token%3D" + v + "%26s%3D1", v};
    case 36: return {"{\"auth\":\"" + v + "\"}", v};
    case 37: return {"client-key-data: " + v, v, true};
    case 38: { const std::string n = chars(12, "123456789"); return {"{\"password\": " + n + "}", n, true}; }
    default: return {"ASIA" + chars(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), "ASIA"};
  }
}

void print_escaped(const char* label, std::string_view s) {
  std::fprintf(stderr, "%s: ", label);
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') std::fputc(b, stderr);
    else std::fprintf(stderr, "\\x%02x", b);
  }
  std::fputc('\n', stderr);
}

// Format characters and terminal escape sequences, one of which goes next to or into the
// planted secret.
constexpr std::string_view kHidden[] = {
    "\xE2\x80\x8B", "\xC2\xAD", "\xEF\xBB\xBF", "\xE2\x81\xA0", "\xF3\xA0\x81\x81", "\xEF\xBF\xB9",
    "\xF0\x93\x90\xB0", "\xD8\x80", "\x1b[31m", "\x1b[1;4m", "\x1b]8;;https://e.x/\x1b\\", "\x1b]0;t\x07",
    "\x1b(B", "\xC2\x9B" "0m"};

// The planted text with a hidden piece glued before it (after a letter), inside its
// secret part, or glued after it (before a letter), or none.
std::string hide(const Planted& p, std::mt19937_64& rng) {
  const std::string_view piece = kHidden[rng() % std::size(kHidden)];
  switch (rng() % 4) {
    case 0: return p.at_start ? std::string(piece) + p.text : "w" + std::string(piece) + p.text;
    case 1: {
      const std::size_t at = p.text.find(p.secret);
      if (at == std::string::npos || p.secret.size() < 2) return p.text;
      std::string out = p.text;
      out.insert(at + 1 + rng() % (p.secret.size() - 1), piece);
      return out;
    }
    case 2: return p.text + std::string(piece) + "w";
    default: return p.text;
  }
}

// The output as a reader sees it: without escape sequences, format characters and marks.
std::string as_seen(std::string_view out) {
  const auto joined = hidden_text::join(out);
  return joined ? joined->text : std::string(out);
}

[[noreturn]] void fail(const char* what, std::string_view line, std::string_view out) {
  std::fprintf(stderr, "redact_line fuzz failure: %s\n", what);
  print_escaped("line", line);
  print_escaped("redacted", out);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size < 2) {
    (void)redact_line(input);
    return 0;
  }
  std::uint64_t seed = 1469598103934665603ULL;  // FNV-1a of the input: a value per input
  for (const char c : input) seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  std::mt19937_64 rng(seed);

  const std::string_view rest = input.substr(2);
  Planted p = plant(static_cast<unsigned char>(input[0]), rng);
  if (p.secret == "ASIA") p.secret = p.text;
  const std::size_t at = p.at_start ? 0 : rest.size() * static_cast<unsigned char>(input[1]) / 256;
  std::string line(rest.substr(0, at));
  line += " |" + hide(p, rng) + "| ";
  line += rest.substr(at);
  const Redacted planted = redact_line(line);
  if (as_seen(planted.text).find(p.secret) != std::string::npos) fail("a planted secret survived", line, planted.text);
  if (planted.hits.empty()) fail("a planted secret was not reported", line, planted.text);

  const std::string mixed = kelpforge_pty_core::testing::random_line(rng);
  const Redacted mixed_product = redact_line(mixed);
  const Redacted mixed_plain = redact_line_reference(mixed);
  if (!mixed_plain.hits.empty() && mixed_product.hits.empty())
    fail("the plain patterns redact a line the product passes", mixed, mixed_plain.text);
  if (!(mixed_plain.hits.size() == 1 && mixed_plain.hits[0] == kUnscannedHit) && !(mixed_product == mixed_plain))
    fail("differs from the plain patterns on a mixed line", mixed, mixed_plain.text);

  const Redacted product = redact_line(rest);
  if (rest.size() <= (64u << 10)) {
    const Redacted every = redact_line_every_rule(rest);
    if (!(product == every)) fail("differs from the every-rule redactor", rest, every.text);
  }
  if (rest.size() <= 2048) {
    const Redacted plain = redact_line_reference(rest);
    if (!(plain.hits.size() == 1 && plain.hits[0] == kUnscannedHit) && !(product == plain))
      fail("differs from the plain patterns", rest, plain.text);
  }
  return 0;
}
