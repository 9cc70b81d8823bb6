/*
 * Chooses a content type by trying the bytes first and the requested name second. The byte check
 * goes through the fixed signatures, then WebP, then the HTML openings, and the first match wins.
 * When none matches, the last extension of the path is looked up in a table. The returned views
 * point at string literals, so they stay valid after the content is gone.
 */
#include "kf_assets/content_type.hpp"

#include <array>
#include <string>

#include "kf_core/util/ascii.hpp"

namespace kf_assets {
namespace {

// The byte strings need their sv suffix: several contain zero bytes, at which a plain C string
// would end. The WebAssembly literal is split because "a" would otherwise be read as one more hex
// digit of the escape.
struct Signature {
  std::string_view bytes;
  std::size_t offset;
  std::string_view type;
};

using namespace std::string_view_literals;

// Fixed-offset magic numbers; WebP is checked on its own ("RIFF" + size + "WEBPVP").
constexpr std::array kSignatures = {
    Signature{"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
    Signature{"\xFF\xD8\xFF"sv, 0, "image/jpeg"},
    Signature{"GIF87a"sv, 0, "image/gif"},
    Signature{"GIF89a"sv, 0, "image/gif"},
    Signature{"\x00\x00\x01\x00"sv, 0, "image/vnd.microsoft.icon"},
    Signature{"wOF2"sv, 0, "font/woff2"},
    Signature{"wOFF"sv, 0, "font/woff"},
    Signature{"\x00\x01\x00\x00"sv, 0, "font/ttf"},
    Signature{"OTTO"sv, 0, "font/otf"},
    Signature{"ttcf"sv, 0, "font/collection"},
    Signature{"\x00" "asm"sv, 0, "application/wasm"},
};

// Openings that mark a document as HTML when followed by a space or ">" (after optional
// leading white space and a UTF-8 byte-order mark); letters compare case-insensitively.
constexpr std::array kHtmlOpenings = {
    "<!doctype html"sv, "<html"sv, "<head"sv, "<script"sv, "<iframe"sv, "<h1"sv, "<div"sv,
    "<font"sv,          "<table"sv, "<a"sv,   "<style"sv,  "<title"sv,  "<b"sv,  "<body"sv,
    "<br"sv,            "<p"sv,     "<!--"sv,
};

// The size test comes first because substr throws when the offset lies past the end; short content
// simply does not match.
bool starts_with_at(std::string_view text, std::size_t offset, std::string_view prefix) {
  return text.size() >= offset + prefix.size() && text.substr(offset, prefix.size()) == prefix;
}

bool is_html_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Only the text is lowered before comparing, so the openings in the table must be written in lower
// case.
bool looks_like_html(std::string_view text) {
  // The byte-order mark is removed once and before the white space; a mark that follows white
  // space is not skipped.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && is_html_white_space(text.front())) text.remove_prefix(1);
  for (std::string_view opening : kHtmlOpenings) {
    // One byte more than the opening is needed, since the byte after it is examined below; a text
    // of just "<html" is not taken as HTML.
    if (text.size() <= opening.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < opening.size() && match; ++i) match = kf_core::util::ascii_lower(text[i]) == opening[i];
    const char next = text[opening.size()];
    // The byte after the opening keeps short names from matching longer ones: "<body>" fits "<b"
    // but is followed by "o", so the search goes on to "<body". White space of any listed kind
    // ends a name, not just a space.
    if (match && (next == '>' || is_html_white_space(next))) return true;
  }
  return false;
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// Extensions are compared with a lowered name, so an entry with capitals would never match.
constexpr std::array kExtensionTypes = {
    ExtensionType{"js", "text/javascript"},
    ExtensionType{"mjs", "text/javascript"},
    ExtensionType{"css", "text/css"},
    ExtensionType{"html", "text/html"},
    ExtensionType{"htm", "text/html"},
    ExtensionType{"json", "application/json"},
    ExtensionType{"map", "application/json"},
    ExtensionType{"webmanifest", "application/manifest+json"},
    ExtensionType{"svg", "image/svg+xml"},
    ExtensionType{"png", "image/png"},
    ExtensionType{"jpg", "image/jpeg"},
    ExtensionType{"jpeg", "image/jpeg"},
    ExtensionType{"gif", "image/gif"},
    ExtensionType{"webp", "image/webp"},
    ExtensionType{"ico", "image/vnd.microsoft.icon"},
    ExtensionType{"woff2", "font/woff2"},
    ExtensionType{"woff", "font/woff"},
    ExtensionType{"ttf", "font/ttf"},
    ExtensionType{"otf", "font/otf"},
    ExtensionType{"wasm", "application/wasm"},
    ExtensionType{"txt", "text/plain"},
};

constexpr std::string_view kUnknownType = "text/html";

}  // namespace

std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> content) {
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  for (const Signature& s : kSignatures) {
    if (starts_with_at(text, s.offset, s.bytes)) return s.type;
  }
  // The four bytes between the two marks are a length that differs per file, which a single
  // Signature cannot express.
  if (starts_with_at(text, 0, "RIFF") && starts_with_at(text, 8, "WEBPVP")) return "image/webp";
  if (looks_like_html(text)) return "text/html";
  return std::nullopt;
}

std::string_view content_type_for_path(std::string_view path) {
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
  // Cutting at the slash keeps a dot in a directory from counting: "v1.2/app" has no extension.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kUnknownType;
  // Only the part after the last dot counts: "app.min.JS" gives "js", ".gitkeep" gives "gitkeep",
  // and "name." gives an empty extension that matches no entry.
  const std::string extension = kf_core::util::ascii_lower(name.substr(dot + 1));
  for (const ExtensionType& e : kExtensionTypes) {
    if (e.extension == extension) return e.type;
  }
  return kUnknownType;
}

std::string_view content_type_of(std::span<const std::uint8_t> content, std::string_view requested_path) {
  // Content wins over the name, so an HTML document answered for "/assets/missing.js" is sent as
  // HTML and not as a script.
  if (auto sniffed = sniff_content_type(content)) return *sniffed;
  return content_type_for_path(requested_path);
}

}  // namespace kf_assets
