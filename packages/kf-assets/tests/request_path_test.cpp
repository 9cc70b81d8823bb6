#include "request_path.hpp"

#include <gtest/gtest.h>

namespace kf_assets::detail {
namespace {

TEST(RequestPath, NormalizesTargetsBeforeTheLookup) {
  struct Case {
    std::string_view target;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/a.js/", "assets/a.js"},
      {"/assets/a.js//", "assets/a.js/"},          // only one trailing "/" goes
      {"//", ""},                                   // "/" after the trailing one, then the leading one
      {"/rdp/hoist.html?hoistId=7&x=/", "rdp/hoist.html"},
      {"/rdp/hoist.html#frag?x", "rdp/hoist.html"},
      {"/a?b#c", "a"},
      {"/?x=1", "index.html"},
      {"/assets%2Fa.css", "assets/a.css"},
      {"%2Fassets%2Fa.css", "assets/a.css"},       // the decoded leading "/" is removed
      {"/projects/42", "projects/42"},
      {"/Index.html", "Index.html"},
      {"/a%20b.txt", "a b.txt"},
      {"/a%2fb%2F", "a/b/"},                        // an encoded trailing "/" is not the trailing "/"
      {"/%3Fq", "?q"},                              // an encoded "?" is part of the path
      {"noslash.js", "noslash.js"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_request_path(c.target), c.want) << c.target;
}

TEST(RequestPath, PercentDecodingKeepsBadEscapesAndReplacesInvalidUtf8) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"%41%42c", "ABc"},
      {"%e2%82%ac", "\xE2\x82\xAC"},                // a valid three-byte sequence
      {"%", "%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"a%ff", "a\xEF\xBF\xBD"},                    // a byte that never starts UTF-8
      {"%c3", "\xEF\xBF\xBD"},                      // truncated at the end
      {"%c3x", "\xEF\xBF\xBDx"},                    // truncated before ASCII
      {"%e2%82x", "\xEF\xBF\xBDx"},                 // one replacement for the maximal subpart
      {"%ed%a0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three
      {"%f0%9f%98%80", "\xF0\x9F\x98\x80"},
      {"%f4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"%c0%af", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // overlong
      {"raw\xff", "raw\xEF\xBF\xBD"},               // raw invalid bytes are replaced as well
      {"%00", std::string_view("\0", 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode_lossy(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kf_assets::detail
