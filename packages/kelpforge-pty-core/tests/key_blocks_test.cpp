// Private keys written over several lines: hidden from the BEGIN boundary to the END
// boundary, within one text and across the texts of one stream.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelpforge_pty_core/redact/key_blocks.hpp"

namespace {

using kelpforge_pty_core::redact::KeyBlockState;
using kelpforge_pty_core::redact::mask_key_blocks;

struct KeyBlockCase {
  std::string name;
  std::vector<std::string> texts;  // one stream, in order
  std::vector<std::string> want;
  bool inside_after = false;
};

void PrintTo(const KeyBlockCase& c, std::ostream* os) { *os << c.name; }

const std::string kBegin = "-----BEGIN PRIVATE KEY-----";
const std::string kEnd = "-----END PRIVATE KEY-----";
const std::string kBody = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7";

const std::vector<KeyBlockCase> kKeyBlockCases = {
    {"no_key", {"plain\ntext", ""}, {"plain\ntext", ""}},
    {"block_in_one_text", {"key:\n" + kBegin + "\n" + kBody + "\n" + kBody + "\n" + kEnd + "\ndone"},
     {"key:\n[REDACTED-PRIVATE-KEY]\ndone"}},
    {"typed_boundaries", {"-----BEGIN OPENSSH PRIVATE KEY-----\n" + kBody + "\n-----END RSA PRIVATE KEY----- x"},
     {"[REDACTED-PRIVATE-KEY] x"}},
    {"block_on_one_line_is_left_to_the_rules", {"a " + kBegin + kBody + kEnd + " b\n" + kBody},
     {"a " + kBegin + kBody + kEnd + " b\n" + kBody}},
    {"line_by_line", {"before", kBegin, kBody, "", kBody + "==", kEnd, "after"},
     {"before", "[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]",
      "[REDACTED-PRIVATE-KEY]", "after"}},
    {"body_cut_anywhere", {"x " + kBegin + "\nMIIEvQIB", "ADANBgkq\n" + kBody + "\n", kEnd + "\ny"},
     {"x [REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]\ny"}},
    {"no_end_yet", {kBegin + "\n" + kBody, kBody}, {"[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]"}, true},
    {"second_block_after_the_first", {kBegin + "\n" + kBody + "\n" + kEnd + " mid " + kBegin + "\n" + kBody, kEnd + "!"},
     {"[REDACTED-PRIVATE-KEY] mid [REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]!"}},
    {"public_key_and_lookalikes_stay",
     {"-----BEGIN PUBLIC KEY-----\n" + kBody, "-----BEGIN X509 PRIVATE KEY-----\n" + kBody, "-----BEGIN PRIVATE KEY----"},
     {"-----BEGIN PUBLIC KEY-----\n" + kBody, "-----BEGIN X509 PRIVATE KEY-----\n" + kBody, "-----BEGIN PRIVATE KEY----"}},
    {"end_without_begin_stays", {kEnd + "\n" + kBody}, {kEnd + "\n" + kBody}},

    // PGP armor
    {"pgp_line_by_line",
     {"-----BEGIN PGP PRIVATE KEY BLOCK-----", "", "lQOYBF" + kBody, "=Zx3q", "-----END PGP PRIVATE KEY BLOCK-----", "ok"},
     {"[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]",
      "[REDACTED-PRIVATE-KEY]", "ok"}},
    {"pgp_in_one_text", {"gpg:\n-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: 2\n\n" + kBody +
                         "\n-----END PGP PRIVATE KEY BLOCK-----\nrest"},
     {"gpg:\n[REDACTED-PRIVATE-KEY]\nrest"}},
    {"pgp_public_block_stays", {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n" + kBody}, {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n" + kBody}},

    // PuTTY key files: the private lines and the MAC that follows them
    {"putty_line_by_line",
     {"PuTTY-User-Key-File-3: ssh-ed25519", "Encryption: none", "Public-Lines: 1", "AAAAC3NzaC1lZDI1NTE5AAAAIPub",
      "Private-Lines: 2", kBody, "AAAAIPriv", "Private-MAC: 8f3a9c", "next"},
     {"PuTTY-User-Key-File-3: ssh-ed25519", "Encryption: none", "Public-Lines: 1", "AAAAC3NzaC1lZDI1NTE5AAAAIPub",
      "[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]", "next"}},
    {"putty_in_one_text", {"Public-Lines: 1\nAAAAPub\nPrivate-Lines: 1\nAAAAIPriv\nPrivate-MAC: 8f3a\nok"},
     {"Public-Lines: 1\nAAAAPub\n[REDACTED-PRIVATE-KEY]\nok"}},
    {"putty_numbered_lines", {"    14\tPrivate-Lines: 1", "    15\tAAAAIPriv", "    16\tPrivate-Hash: 8f3a", "    17\t"},
     {"    14\t[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]", "    17\t"}},
    {"putty_no_mac_yet", {"Private-Lines: 3", "AAAA"}, {"[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]"}, true},
    {"putty_field_name_in_code_stays", {"if (line.starts_with(\"Private-Lines: \")) n = 3;", "x"},
     {"if (line.starts_with(\"Private-Lines: \")) n = 3;", "x"}},
};

class KeyBlocks : public ::testing::TestWithParam<KeyBlockCase> {};

TEST_P(KeyBlocks, HideEverythingFromBeginToEnd) {
  const KeyBlockCase& c = GetParam();
  KeyBlockState state;
  std::vector<std::string> got;
  for (const auto& text : c.texts) got.push_back(mask_key_blocks(text, state));
  EXPECT_EQ(got, c.want);
  EXPECT_EQ(state.inside, c.inside_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyBlocks, ::testing::ValuesIn(kKeyBlockCases), [](const auto& info) { return info.param.name; });

TEST(KeyBlocksHostile, ManyBeginsWithoutEndsReadTheTextOnce) {
  std::string text;
  while (text.size() < (1u << 20)) text += kBegin + " " + kEnd.substr(0, 9);
  KeyBlockState state;
  EXPECT_EQ(mask_key_blocks(text, state), "[REDACTED-PRIVATE-KEY]");
  EXPECT_TRUE(state.inside);
}

}  // namespace
