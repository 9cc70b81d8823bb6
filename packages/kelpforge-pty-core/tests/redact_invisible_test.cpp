// What a reader does not see must not hide a secret: format characters (general category
// Cf) and terminal escape sequences before, inside or after a secret, through redact_line.
// A line without secrets keeps them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelpforge_pty_core/redact/redact.hpp"
#include "redaction_case.hpp"

namespace {

using kelpforge_pty_core::redact::redact_line;

const std::string kGh = "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8";
const std::string kSlack = "xoxb-1234567890-abcdefABCDEF";
const std::string kAws = "AKIAIOSFODNN7EXAMPLE";
const std::string kAi = "sk-proj-A1b2C3d4E5f6G7h8I9j0K1l2M3n4";
const std::string kXapp = "xapp-1-A0123456789-abcdef";
const std::string kCard = "4111 1111 1111 1111";

const std::string kZwsp = "\u200B";
const std::string kSoftHyphen = "\u00AD";
const std::string kBom = "\uFEFF";
const std::string kWordJoiner = "\u2060";
const std::string kTagA = "\U000E0041";

using Case = kelpforge_pty_core::testing::RedactionCase;
using kelpforge_pty_core::testing::case_name;
using kelpforge_pty_core::testing::RedactLine;

// A format character is a word boundary where it stands, and nothing at all when the
// secret is looked for without it.
const std::vector<Case> kFormatCharacters = {
    {"zwsp_between_word_and_token", "see" + kZwsp + kGh, "see" + kZwsp + "[REDACTED-GH-TOKEN]", {"GH-TOKEN"}},
    {"soft_hyphen_between_word_and_token", "token" + kSoftHyphen + kSlack,
     "token" + kSoftHyphen + "[REDACTED-SLACK-TOKEN]", {"SLACK-TOKEN"}},
    {"bom_between_word_and_key_id", "id" + kBom + kAws, "id" + kBom + "[REDACTED-AWS-KEY]", {"AWS-KEY"}},
    {"word_joiner_before_ssn", "ssn_" + kWordJoiner + "123-45-6789", "ssn_" + kWordJoiner + "[REDACTED-SSN]",
     {"SSN"}},
    // What is glued to a secret's end through a format character goes with it: it may be
    // the rest of the secret.
    {"card_then_zwsp_and_letter", "4111111111111111" + kZwsp + "x y", "[REDACTED-PAN] y", {"PAN"}},
    {"inside_token", "t " + kGh.substr(0, 10) + kZwsp + kGh.substr(10), "t [REDACTED-GH-TOKEN]", {"GH-TOKEN"}},
    {"after_token_before_its_tail", kGh + kZwsp + "Z9y8X7w6", "[REDACTED-GH-TOKEN]", {"GH-TOKEN"}},
    {"before_and_inside", "see" + kZwsp + kGh.substr(0, 8) + kZwsp + kGh.substr(8), "see [REDACTED-GH-TOKEN]",
     {"GH-TOKEN"}},
    {"tag_character_then_card", kAi + kTagA + "4111111111111111", "[REDACTED-API-KEY]" + kTagA +
     "[REDACTED-PAN]", {"API-KEY", "PAN"}},
    {"tag_character_then_spaced_card", kAi + kTagA + kCard, "[REDACTED-API-KEY]" + kTagA + "[REDACTED-PAN]",
     {"API-KEY", "PAN"}},
    {"ai_key_then_app_token", kAi + kZwsp + kXapp, "[REDACTED-API-KEY]" + kZwsp + "[REDACTED-SLACK-TOKEN]",
     {"SLACK-TOKEN", "API-KEY"}},
    // One before an SSN or a card number and one inside it: taken out, they leave the
    // number parted from the word, as the one before it did.
    {"word_joiner_before_and_zwsp_inside_ssn", "ssn_" + kWordJoiner + "123-45-6" + kZwsp + "789 x",
     "ssn_ [REDACTED-SSN] x", {"SSN"}},
    {"zwsp_before_and_soft_hyphen_inside_card", "card" + kZwsp + "4111 1111 " + kSoftHyphen + "1111 1111",
     "card [REDACTED-PAN]", {"PAN"}},
    {"zwsp_inside_token_before_digits_that_are_no_number", "t ghp_A1b2C3d4E5f6G7h8I9j0" + kZwsp + "1234567890123",
     "t [REDACTED-GH-TOKEN]", {"GH-TOKEN"}},
    {"zwj_and_zwnj_are_boundaries_too", "a\u200D" + kGh + "\u200C", "a\u200D[REDACTED-GH-TOKEN]\u200C", {"GH-TOKEN"}},
    {"no_secret_keeps_them", "see" + kZwsp + "this" + kSoftHyphen + "word" + kBom,
     "see" + kZwsp + "this" + kSoftHyphen + "word" + kBom, {}},
};
INSTANTIATE_TEST_SUITE_P(FormatCharacters, RedactLine, ::testing::ValuesIn(kFormatCharacters), case_name);

// Every format character, not only the default-ignorable ones, splits a token in vain.
std::vector<Case> every_format_character() {
  const std::vector<std::pair<std::string, std::string>> chars = {
      {"interlinear_anchor", "\uFFF9"},       {"interlinear_separator", "\uFFFA"},
      {"interlinear_terminator", "\uFFFB"},   {"hieroglyph_joiner", "\U00013430"},
      {"hieroglyph_last", "\U0001343F"},      {"arabic_number_sign", "\u0600"},
      {"soft_hyphen", "\u00AD"},              {"tag_space", "\U000E0020"},
      {"mongolian_vowel_separator", "\u180E"}, {"ltr_embedding", "\u202A"},
  };
  std::vector<Case> out;
  for (const auto& [name, ch] : chars) {
    out.push_back({name + "_inside", "x " + kGh.substr(0, 12) + ch + kGh.substr(12, 9) + ch + kGh.substr(21) + " y",
                   "x [REDACTED-GH-TOKEN] y", {"GH-TOKEN"}});
    out.push_back({name + "_before", "key" + ch + kGh, "key" + ch + "[REDACTED-GH-TOKEN]", {"GH-TOKEN"}});
  }
  return out;
}
INSTANTIATE_TEST_SUITE_P(EveryFormatCharacter, RedactLine, ::testing::ValuesIn(every_format_character()), case_name);

const std::string kRed = "\x1b[31m";
const std::string kReset = "\x1b[0m";
const std::string kBoldRed = "\x1b[1;31m";
const std::string kLinkOpen = "\x1b]8;;https://example.com/x\x1b\\";
const std::string kLinkClose = "\x1b]8;;\x1b\\";
const std::string kTitleBel = "\x1b]0;title\x07";

// Terminal escape sequences are read as if they were not there.
const std::vector<Case> kEscapes = {
    {"sgr_right_before_token", "key " + kRed + kGh + kReset, "key " + kRed + "[REDACTED-GH-TOKEN]" + kReset,
     {"GH-TOKEN"}},
    {"sgr_inside_token", "t " + kGh.substr(0, 15) + kBoldRed + kGh.substr(15) + kReset, "t [REDACTED-GH-TOKEN]",
     {"GH-TOKEN"}},
    {"osc8_link_inside_token", "t " + kGh.substr(0, 20) + kLinkOpen + kGh.substr(20) + kLinkClose,
     "t [REDACTED-GH-TOKEN]", {"GH-TOKEN"}},
    {"osc_with_bell_inside_key_id", "id " + kAws.substr(0, 4) + kTitleBel + kAws.substr(4), "id [REDACTED-AWS-KEY]",
     {"AWS-KEY"}},
    {"other_escape_inside_card", "4111 1111\x1b(B 1111 1111", "[REDACTED-PAN]", {"PAN"}},
    {"cursor_moves_around_env_value", "TOKEN=\x1b[2Kab\x1b[1Ccd", "TOKEN=[REDACTED-ENV]", {"ENV-SECRET"}},
    {"sgr_between_word_and_token", "see" + kRed + kGh, "see" + kRed + "[REDACTED-GH-TOKEN]", {"GH-TOKEN"}},
    {"secret_in_a_link_target", "\x1b]8;;https://u:hunter2@db.example\x1b\\db" + kLinkClose,
     "\x1b]8;;https://u:[REDACTED-DSN-PW]@db.example\x1b\\db" + kLinkClose, {"DSN-CRED"}},
    // A link target is no part of what a reader sees, but it leaves with the line: one
    // that hides a split secret goes, and the line reads as shown.
    {"split_secret_in_a_link_target", "\x1b]8;;https://x/?t=" + kGh.substr(0, 10) + kZwsp + kGh.substr(10) +
     "\x1b\\link" + kLinkClose, "link", {"GH-TOKEN"}},
    // A sequence that takes the character before a secret, and another inside it.
    {"escapes_before_and_inside", "8\x1b |A" + kLinkOpen + "KIAIOSFODNN7EXAMPLE x", "8 [REDACTED-AWS-KEY] x",
     {"AWS-KEY"}},
    {"c1_csi_inside_token", "t " + kGh.substr(0, 9) + "\u009b1m" + kGh.substr(9), "t [REDACTED-GH-TOKEN]",
     {"GH-TOKEN"}},
    {"colours_without_secret_stay", kRed + "error" + kReset + ": " + kLinkOpen + "see" + kLinkClose,
     kRed + "error" + kReset + ": " + kLinkOpen + "see" + kLinkClose, {}},
    {"colours_away_from_secret_stay", kRed + "error" + kReset + " " + kGh, kRed + "error" + kReset +
     " [REDACTED-GH-TOKEN]", {"GH-TOKEN"}},
    {"unterminated_osc_hides_nothing", "\x1b]8;;x " + kGh, "\x1b]8;;x [REDACTED-GH-TOKEN]", {"GH-TOKEN"}},
    {"lone_escape_inside_token", "t " + kGh.substr(0, 9) + "\x1b" + kGh.substr(9), "t [REDACTED-GH-TOKEN]",
     {"GH-TOKEN"}},
    // Characters of the last plane (private use) elsewhere in the line change nothing of the
    // above: a sequence still parts a secret from the letters before it.
    {"private_use_char_then_escape_before_ssn", "\U00102634|w\x1b(B249-70-3144|",
     "\U00102634|w\x1b(B[REDACTED-SSN]|", {"SSN"}},
    {"private_use_chars_around_sgr_before_token", "\U00100000 see" + kRed + kGh + " \U0010FFFF\U0010FFFD",
     "\U00100000 see" + kRed + "[REDACTED-GH-TOKEN] \U0010FFFF\U0010FFFD", {"GH-TOKEN"}},
    {"private_use_char_between_escape_and_card", "n\x1b(B\U00100001" "4111111111111111\U00100001",
     "n\x1b(B\U00100001[REDACTED-PAN]\U00100001", {"PAN"}},
    // A sequence that parts an SSN or a card number from the word before it, and a format
    // character or another sequence inside it: without them the number stays parted.
    {"escape_before_and_format_character_inside_ssn", "r\x1b |302-67-490\U00013430" "2| x",
     "r [REDACTED-SSN]| x", {"SSN"}},
    {"letter_of_another_script_then_escape_before_split_token",
     "\u0502\x1b |" + kGh.substr(0, 18) + kTitleBel + kGh.substr(18) + "| x", "\u0502 [REDACTED-GH-TOKEN]| x",
     {"GH-TOKEN"}},
    {"escape_before_and_link_inside_url_password",
     "123\x1b |postgres://app:kYQF" + kLinkOpen + "YJpk5C@db.internal/app| x",
     "123 postgres://app:[REDACTED-DSN-PW]@db.internal/app| x", {"DSN-CRED"}},
    {"escape_before_and_c1_csi_inside_ssn", "I\x1b |134\u009b0m-78-6396| x", "I [REDACTED-SSN]| x", {"SSN"}},
    {"escape_before_and_format_character_inside_card", "n\x1b(B4111 1111" + kZwsp + " 1111 1111 end",
     "n [REDACTED-PAN] end", {"PAN"}},
    {"private_use_char_glued_to_link_text", "id" + kLinkOpen + "\U0010FFFE" + kAws + kLinkClose,
     "id" + kLinkOpen + "\U0010FFFE[REDACTED-AWS-KEY]" + kLinkClose, {"AWS-KEY"}},
};

// More escape sequences than the last plane has characters: the ones after them still
// part a secret from the letters before it.
TEST(TerminalEscapesMany, SequencePartsSsnFromWordAfterManyOthers) {
  std::string line;
  for (int i = 0; i < 70000; ++i) line += "\x1b(B";
  line += "w\x1b(B249-70-3144 end";
  const auto r = redact_line(line);
  EXPECT_EQ(r.text.substr(r.text.size() - 22), "w\x1b(B[REDACTED-SSN] end");
  EXPECT_EQ(r.text.size(), 70000 * 3 + 22);
  EXPECT_EQ(r.hits, std::vector<std::string_view>{"SSN"});
}
INSTANTIATE_TEST_SUITE_P(TerminalEscapes, RedactLine, ::testing::ValuesIn(kEscapes), case_name);

// Each look reads the line itself: a card number that one look finds inside a token split
// by hidden text does not keep the token from the look that sees it whole.
const std::vector<Case> kLooksReadTheLine = {
    {"card_digits_inside_token_behind_titles", "t ghp_A1b2C3d4" + kTitleBel + "4111111111111111" + kTitleBel +
     "E5f6G7h8I9j0 x", "t [REDACTED-GH-TOKEN] x", {"GH-TOKEN", "PAN"}},
    {"card_digits_inside_token_behind_colours", "t ghp_A1b2C3d4" + kBoldRed + "4111111111111111" + kReset +
     "E5f6G7h8I9j0 x", "t [REDACTED-GH-TOKEN] x", {"GH-TOKEN", "PAN"}},
    {"card_digits_inside_token_behind_format_characters", "t ghp_A1b2C3d4" + kZwsp + "4111111111111111" + kZwsp +
     "E5f6G7h8I9j0 x", "t [REDACTED-GH-TOKEN] x", {"GH-TOKEN", "PAN"}},
    {"ssn_inside_token_behind_a_colour", "t sk-proj-A1b2C3d4-" + kRed + "123-45-6789" + kReset + "-E5f6G7h8 x",
     "t [REDACTED-API-KEY] x", {"API-KEY", "SSN"}},
};
INSTANTIATE_TEST_SUITE_P(LooksReadTheLine, RedactLine, ::testing::ValuesIn(kLooksReadTheLine), case_name);

}  // namespace
