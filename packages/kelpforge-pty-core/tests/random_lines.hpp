#pragma once
// Deterministic random lines built from pieces of secrets, separators and characters that
// matter to the rules (marks, case-folding letters, other scripts' digits, white space).

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kelpforge_pty_core::testing {

inline std::string random_line(std::mt19937_64& rng) {
  static const std::vector<std::string_view> pieces = {
      "ghp_", "gho_", "github_pat_", "glpat-", "AKIA", "ASIA", "xoxb-", "xoxs-", "xapp-", "AIza", "ya29.",
      "Bearer ", "Bearer\t", "sk-", "sk-proj-", "sk-ant-", "eyJ", "eyJhbGciOiJIUzI1NiJ9.", "abcdefghij.",
      "_authToken", "_password", "aws_secret_access_key", "AWS_SECRET_ACCESS_KEY", "TOKEN", "secret", "api-key",
      "API_KEY", "apikey", "password", "passwd", "passphrase", "credential", "--password", "-password=",
      "-PASSWORD ", "://", "@", ":", "=", ": ", " = ", " ", "  ", "\t", "\n", "-----BEGIN PRIVATE KEY-----",
      "-----END RSA PRIVATE KEY-----", "-----BEGIN EC PRIVATE KEY-----", "-----END PRIVATE KEY-----",
      "PuTTY-User-Key-File-2: ", "whsec_", "sk_live_", "pk_test_", "rk_test_", "123-45-6789", "078-05-1120",
      "4111 1111 1111 1111", "4111-1111-1111-1111", "5500000000000004", "\xCC\x81", "\xC5\xBF", "\xE2\x84\xAA",
      "\xC3\xA9", "[", "]", "'", "\"", "\xD9\xA3", "_", "-", ".", "/", "+", "\xC2\xA0", "\xE3\x80\x80",
      "postgres://user:pass@host", "http://a:b@c", "x", "API", "-KEY", "KEY", "[REDACTED-NPMRC]",
      "[REDACTED-DSN-PW]", "{\"a\":\"", "\"}", "\xE2\x80\xBF", "\xE2\x80\x8D", "\xE2\x93\x90", "\xC2\xB2",
      "\xE0\xA4\xBE", "\xFF", "\xE2\x82", "9", "0", "\xE2\x80\x8B", "\xC2\xAD", "\xEF\xBB\xBF", "\": \"",
      "':'", "\":", "\"[REDACTED-ENV]\"", "\\n", "\\u0067",
      // format characters beyond the default-ignorable ones, and terminal escape sequences
      "\xEF\xBF\xB9", "\xF0\x93\x90\xB0", "\xD8\x80", "\xF3\xA0\x81\x81", "\xE2\x81\xA0", "\x1b[31m", "\x1b[0m",
      "\x1b]8;;https://e.x/\x1b\\", "\x1b]8;;\x07", "\x1b(B", "\x1b", "\xC2\x9B" "1m", "\x1b]0;",
      // everyday credential forms
      "Authorization: Basic ", "authorization\":\"basic ", "curl -u ", " --user ", "machine ", " login ",
      " password ", "POSTGRES://", "-----BEGIN PGP PRIVATE KEY BLOCK-----", "-----END PGP PRIVATE KEY BLOCK-----",
      // other scripts and written-out escapes next to tokens; the later forms of secret-named
      // keys and the base64 fields
      "\xE3\x81\xAF", "\xE3\x81\xA7\xE3\x81\x99", "\\u306f", "\\U0001F600", "\\x41", "redis://:", "_auth=",
      "\"auth\":\"", "client-key-data: ", "\"tls.key\": \"", "%3D", "%253D", "%26", "\"password\": ", "'token':'",
      "apiKeySource", "_type", "Source", "\"\t", "\t"};
  auto chars = [&](std::size_t n, std::string_view set) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(set[rng() % set.size()]);
    return s;
  };
  std::string line;
  const int parts = 1 + static_cast<int>(rng() % 12);
  for (int i = 0; i < parts; ++i) {
    switch (rng() % 4) {
      case 0: line += pieces[rng() % pieces.size()]; break;
      case 1: line += chars(1 + rng() % 45, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"); break;
      case 2: line += chars(1 + rng() % 20, "0123456789- "); break;
      default: line += chars(1 + rng() % 30, "abcXYZ019_-./+=:@ "); break;
    }
  }
  return line;
}

}  // namespace kelpforge_pty_core::testing
