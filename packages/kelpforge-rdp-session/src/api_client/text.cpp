/*
 * Two helpers for UTF-8 text: one shortens it without splitting a character, the other
 * percent-encodes it for a URL.
 */
#include "kelpforge_rdp_session/api_client/text.hpp"

namespace kelpforge_rdp_session::api_client {

namespace {
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::string truncate(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // Steps back to the start of a character. For "aé" (bytes 61 C3 A9) and a limit of 2, byte 2 is
  // a continuation, so the cut moves to 1 and the result is "a…".
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation(text[cut])) --cut;
  std::string out(text.substr(0, cut));
  // The ellipsis comes on top of the limit: three more bytes in UTF-8.
  out += "\u2026";
  return out;
}

// Works byte by byte, so a space becomes %20 and "é" becomes %C3%A9.
std::string urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace kelpforge_rdp_session::api_client
