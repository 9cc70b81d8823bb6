// JSON number tokens read straight from text, as nlohmann's parser reads them: the hand-built
// readers must accept exactly the numbers it accepts, or a line reads as JSON in one place
// and as text in another.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "kf_core/util/json_number.hpp"

namespace {

using kf_core::util::json::begins_number_token;
using kf_core::util::json::number_token_length;

struct Case {
  std::string_view text;
  std::size_t want;  // the number's length; 0 for none
};

const Case kCases[] = {
    {"0", 1},
    {"-0", 2},
    {"42,", 2},
    {"-12.5e+3]", 8},
    {"1E5", 3},
    {"01", 1},  // a leading zero ends the number; what follows is the caller's to refuse
    {"18446744073709551615", 20},
    {"99999999999999999999999", 23},  // past 64 bits: read as a double, still finite
    {"1e308", 5},
    {"1e309", 0},                      // overflows a double
    {"-1e400", 0},
    {"1e-400", 6},                     // underflows to zero, which passes
    {"0.0000000000001e-350", 20},
    {"1000e306", 0},
    {"", 0},
    {"-", 0},
    {"+1", 0},
    {".5", 0},
    {"1.", 0},
    {"1.e5", 0},
    {"1e", 0},
    {"1e+", 0},
    {"-x", 0},
    {"Infinity", 0},
};

TEST(JsonNumber, LengthOfTheNumberThatStartsTheText) {
  for (const Case& c : kCases) EXPECT_EQ(number_token_length(c.text), c.want) << c.text;
}

// A whole text that is one number is accepted exactly when nlohmann accepts it.
TEST(JsonNumber, AgreesWithNlohmannOnWholeNumbers) {
  for (const Case& c : kCases) {
    if (c.text.empty()) continue;
    const bool whole = number_token_length(c.text) == c.text.size();
    EXPECT_EQ(whole, nlohmann::json::accept(c.text)) << c.text;
  }
}

// A text cut within a number: every beginning of a number's grammar is one, and so is a
// whole number, finite or not; a text that goes on as no number can is none.
TEST(JsonNumber, BeginningsOfANumber) {
  struct Beginning {
    std::string_view text;
    bool want;
  };
  const Beginning cases[] = {
      {"-", true},    {"0", true},     {"12", true},    {"1.", true},   {"1.5", true},  {"1e", true},
      {"1E+", true},  {"-0.5e-3", true}, {"1e400", true}, {"01", false}, {"1.e", false}, {"1e+-", false},
      {"12,", false}, {"+1", false},   {".5", false},   {"-x", false},  {"1 ", false},  {"0x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(begins_number_token(c.text), c.want) << c.text;
  // Every beginning of each whole number of the table above.
  for (const Case& c : kCases) {
    if (c.want == 0 || c.want != c.text.size()) continue;
    for (std::size_t at = 1; at <= c.text.size(); ++at) EXPECT_TRUE(begins_number_token(c.text.substr(0, at))) << c.text;
  }
}

}  // namespace
