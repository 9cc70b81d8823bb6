#include "kf_assets/content_type.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kf_assets {
namespace {

std::span<const std::uint8_t> byte_view(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

using namespace std::string_view_literals;

TEST(ContentType, RecognisesHtmlImagesFontsAndWasmByTheirBytes) {
  struct Case {
    std::string_view content;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"<!doctype html><html>", "text/html"},
      {"<!DOCTYPE HTML>\n", "text/html"},
      {"\n  \t<html lang=\"en\">", "text/html"},
      {"\xEF\xBB\xBF<!doctype html>", "text/html"},
      {"<HEAD>", "text/html"},
      {"<p>text", "text/html"},
      {"<!-- note -->", "text/html"},
      {"<html", std::nullopt},                       // no terminating byte
      {"<htmlx>", std::nullopt},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\">", std::nullopt},
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a...", "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "sv, "image/webp"},
      {"RIFF\x10\0\0\0WAVEfmt "sv, std::nullopt},
      {"\0\0\1\0\1\0"sv, "image/vnd.microsoft.icon"},
      {"wOF2\0\1\0\0"sv, "font/woff2"},
      {"wOFF\0\1\0\0"sv, "font/woff"},
      {"\0\1\0\0\0\x10"sv, "font/ttf"},
      {"OTTO\0\x0a"sv, "font/otf"},
      {"\0asm\1\0\0\0"sv, "application/wasm"},
      {"export const a = 1;", std::nullopt},
      {"body { color: red }", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff_content_type(byte_view(c.content)), c.want) << c.content;
}

TEST(ContentType, FallsBackToTheRequestedExtension) {
  struct Case {
    std::string_view path;
    std::string_view want;
  };
  const Case cases[] = {
      {"assets/index-3f2a.js", "text/javascript"},
      {"assets/app.CSS", "text/css"},
      {"index.html", "text/html"},
      {"site.webmanifest", "application/manifest+json"},
      {"logo.svg", "image/svg+xml"},
      {"projects/42", "text/html"},                  // no extension
      {"rdp/crypto/pkg.d.ts", "text/html"},          // unknown extension
      {"rdp/crypto/.gitkeep", "text/html"},
      {"dir.js/file", "text/html"},                  // the extension of the last segment only
      {"file.", "text/html"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for_path(c.path), c.want) << c.path;
}

TEST(ContentType, PrefersTheContentOverTheExtension) {
  EXPECT_EQ(content_type_of(byte_view("<!doctype html>"), "assets/missing.js"), "text/html");
  EXPECT_EQ(content_type_of(byte_view("export {}"), "assets/a.js"), "text/javascript");
  EXPECT_EQ(content_type_of(byte_view("\0asm\1\0\0\0"sv), "x.bin"), "application/wasm");
}

}  // namespace
}  // namespace kf_assets
