/*
 * Runs serve_asset against small bundles built in memory and checks status, body and headers
 * together. Most tests use the bundle from page(), which has one entry for each route through the
 * fallback chain and each way of finding a content type. Tests of broken bundles either overwrite
 * one stored stream after building or build a bundle without an entry document.
 */
#include "kf_assets/asset_protocol.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bundle_fixture.hpp"

namespace kf_assets {
namespace {

using kf_assets_test::build_table;

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'";
// No other file in the bundle has this text, so a body equal to it proves that the entry document
// was served.
const std::string kIndex = "<!doctype html>\n<html><head><title>entry</title></head></html>\n";

std::string body_text(const AssetResponse& r) { return {r.body.begin(), r.body.end()}; }

// Gives the first header of that name, compared with exact case, or nothing; this lets a test tell
// an absent header from an empty one.
std::optional<std::string> header(const AssetResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// Names are given without the leading slash that lookups use. The PNG and WebAssembly strings
// carry explicit lengths, 16 and 8, because they contain zero bytes that would end a C string
// early. The Markdown file and the empty .gitkeep are there for extensions that the type table
// does not list.
std::unique_ptr<kf_assets_test::BuiltTable> page() {
  return build_table({
      {"index.html", kIndex},
      {"assets/a.js", "export const a = 1;\n"},
      {"assets/a.css", "body { margin: 0 }\n"},
      {"assets/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"assets/mod.wasm", std::string("\0asm\1\0\0\0", 8)},
      {"about.html", "<!doctype html><title>about</title>"},
      {"docs/index.html", "<!doctype html><title>docs</title>"},
      {"notes.md", "# notes\n"},
      {"rdp/crypto/.gitkeep", ""},
  });
}

// Covers direct hits and the two middle steps of the fallback chain. "/docs" misses as "/docs" and
// "/docs.html" before "/docs/index.html" is found. "/notes.md" is sent as HTML by default but gets
// no policy, since that depends on the entry's path and not on the type.
TEST(AssetProtocol, ServesThePathsOfTheBundle) {
  const auto built = page();
  ASSERT_TRUE(built);
  struct Case {
    std::string_view target;
    std::string_view want_body;
    std::string_view want_type;
    bool want_policy;
  };
  const Case cases[] = {
      {"/assets/a.js", "export const a = 1;\n", "text/javascript", false},
      {"/assets/a.css", "body { margin: 0 }\n", "text/css", false},
      {"/assets/a.js/", "export const a = 1;\n", "text/javascript", false},
      {"/assets%2Fa.css", "body { margin: 0 }\n", "text/css", false},
      {"/assets/a%2Ejs?v=3#top", "export const a = 1;\n", "text/javascript", false},
      {"/about.html", "<!doctype html><title>about</title>", "text/html", true},
      {"/about", "<!doctype html><title>about</title>", "text/html", true},   // path + ".html"
      {"/docs", "<!doctype html><title>docs</title>", "text/html", true},     // path + "/index.html"
      {"/docs/", "<!doctype html><title>docs</title>", "text/html", true},
      {"/notes.md", "# notes\n", "text/html", false},                          // unknown extension
      {"/rdp/crypto/.gitkeep", "", "text/html", false},
  };
  // The target is printed with each failure, because all the cases share these checks.
  for (const Case& c : cases) {
    const AssetResponse r = serve_asset(built->table(), c.target, kPolicy);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(body_text(r), c.want_body) << c.target;
    EXPECT_EQ(header(r, "Content-Type"), std::string(c.want_type)) << c.target;
    EXPECT_EQ(header(r, "Content-Security-Policy").has_value(), c.want_policy) << c.target;
  }
}

// The extensions would give the same answers here, so this checks the combined result of content
// and name.
TEST(AssetProtocol, DetectsBinaryTypesFromTheContent) {
  const auto built = page();
  ASSERT_TRUE(built);
  EXPECT_EQ(header(serve_asset(built->table(), "/assets/logo.png", kPolicy), "Content-Type"), "image/png");
  EXPECT_EQ(header(serve_asset(built->table(), "/assets/mod.wasm", kPolicy), "Content-Type"), "application/wasm");
}

// Each target fails its first three candidates or names the entry document itself. "//" loses one
// slash at the end and one at the front, which leaves an empty path; its first candidate is then
// "/", which the bundle does not have.
TEST(AssetProtocol, AnswersUnknownPathsWithTheEntryDocument) {
  const auto built = page();
  ASSERT_TRUE(built);
  const std::string_view targets[] = {
      "",
      "/",
      "/index.html",
      "/projects/42",                       // a client route of the page
      "/projects/42/",
      "/rdp/hoist.html?hoistId=abc&session=1",  // the pop-out windows' page is not in the bundle
      "rdp/hoist.html?x",
      "/Index.html",                        // paths compare byte for byte
      "/assets/missing.js",                 // detected as HTML by its content
      "/assets/a.js/extra",
      "/%ff%fe",                            // invalid UTF-8 after decoding
      "//",
  };
  for (std::string_view target : targets) {
    const AssetResponse r = serve_asset(built->table(), target, kPolicy);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(body_text(r), kIndex) << target;
    // For "/assets/missing.js" the extension alone would say JavaScript; the doctype in the body
    // decides.
    EXPECT_EQ(header(r, "Content-Type"), "text/html") << target;
    // The policy follows the entry that was found, so it is present even where the requested path
    // does not end with ".html".
    EXPECT_EQ(header(r, "Content-Security-Policy"), std::string(kPolicy)) << target;
  }
}

// Reads the headers by position, unlike the header() helper, because the order is what is checked.
TEST(AssetProtocol, PutsThePolicyHeaderAfterTheContentType) {
  const auto built = page();
  ASSERT_TRUE(built);
  const AssetResponse r = serve_asset(built->table(), "/", kPolicy);
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].first, "Content-Type");
  EXPECT_EQ(r.headers[1].first, "Content-Security-Policy");
  EXPECT_EQ(r.headers[1].second, kPolicy);
}

// The target is an HTML entry, so the empty policy text is the only reason for the header to be
// left out.
TEST(AssetProtocol, SendsNoPolicyHeaderWhenNoPolicyIsConfigured) {
  const auto built = page();
  ASSERT_TRUE(built);
  const AssetResponse r = serve_asset(built->table(), "/", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(header(r, "Content-Security-Policy").has_value());
}

// The entry stays in the index with a stream that fails to decode. The lookup then tries
// "/about.html.html" and "/about.html/index.html", finds neither, and ends at the entry document
// with status 200.
TEST(AssetProtocol, SkipsUndecodableEntriesAlongTheFallbackChain) {
  const auto built = page();
  ASSERT_TRUE(built);
  static constexpr std::uint8_t kGarbage[] = {0xde, 0xad, 0xbe, 0xef};
  built->replace_stored("/about.html", kGarbage);
  const AssetResponse r = serve_asset(built->table(), "/about.html", kPolicy);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body_text(r), kIndex);
}

// Covers three ways to lose the entry document: absent from the bundle, present but corrupt, and a
// table with no entries at all.
TEST(AssetProtocol, FailsWithStatus500WithoutADecodableEntryDocument) {
  const auto no_index = build_table({{"assets/a.js", "export {}"}, {"about.html", "<p>about"}});
  ASSERT_TRUE(no_index);
  for (std::string_view target : {"/", "/projects/42", "/assets/missing.js"}) {
    // about.html exists but is no substitute: the last candidate is always "/index.html".
    const AssetResponse r = serve_asset(no_index->table(), target, kPolicy);
    EXPECT_EQ(r.status, 500) << target;
    EXPECT_EQ(body_text(r), kMissingEntryDocumentText);
    EXPECT_EQ(header(r, "Content-Type"), "text/plain");
    EXPECT_FALSE(header(r, "Content-Security-Policy").has_value());
  }
  // Present paths are still served.
  EXPECT_EQ(serve_asset(no_index->table(), "/assets/a.js", kPolicy).status, 200);

  // A fresh bundle, so that the damage to the entry document stays within this part of the test.
  const auto broken_index = page();
  ASSERT_TRUE(broken_index);
  static constexpr std::uint8_t kGarbage[] = {0x00};
  broken_index->replace_stored("/index.html", kGarbage);
  EXPECT_EQ(serve_asset(broken_index->table(), "/", kPolicy).status, 500);

  // A default table has no displacements or entries; find returns before any slot is computed.
  EXPECT_EQ(serve_asset(AssetTable{}, "/", kPolicy).status, 500);
}

}  // namespace
}  // namespace kf_assets
