#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "kf_core/util/ascii.hpp"

namespace {

using kf_core::util::ascii_iequals;
using kf_core::util::ascii_istarts_with;
using kf_core::util::ascii_lower;

static_assert(ascii_lower('Q') == 'q' && ascii_lower('q') == 'q' && ascii_lower('@') == '@' && ascii_lower('[') == '[');
static_assert(ascii_iequals("Content-Length", "content-LENGTH") && ascii_istarts_with("HTTPS://x", "https://"));

// Only "A"-"Z" change; every other byte, the bytes of UTF-8 sequences among them, stays.
TEST(Ascii, LowerOfEveryByte) {
  std::string all;
  std::string want;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char lowered = (b >= 0x41 && b <= 0x5A) ? static_cast<char>(b + 0x20) : c;
    EXPECT_EQ(ascii_lower(c), lowered) << "byte " << b;
    all.push_back(c);
    want.push_back(lowered);
  }
  EXPECT_EQ(ascii_lower(std::string_view(all)), want);
  // "İ" (U+0130) and "K" (Kelvin sign) are not ASCII: locale-aware folding would touch them.
  EXPECT_EQ(ascii_lower(std::string_view("\u0130STANBUL \u212A")), "\u0130stanbul \u212A");
}

TEST(Ascii, CaselessCompare) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
    bool a_starts_with_b;
  };
  const Case cases[] = {
      {"", "", true, true},
      {"Transfer-Encoding", "transfer-encoding", true, true},
      {"HTTPS://host", "https://", false, true},
      {"http", "https://", false, false},
      {"ZZ", "zz", true, true},
      {"@[", "`{", false, false},  // the bytes beside "A"-"Z" and "a"-"z" do not fold
      {"\xC3\x89", "\xC3\xA9", false, false},  // "É" / "é": not ASCII
      {"I", "\xC4\xB1", false, false},         // "ı": no Turkish folding
      {"Bearer x", "bearer", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
    EXPECT_EQ(ascii_istarts_with(c.a, c.b), c.a_starts_with_b) << c.a << " / " << c.b;
  }
}

}  // namespace
