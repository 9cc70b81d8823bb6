#pragma once
// What a leak check reads in a frame, as a person or a program could: every key, string and
// number of its JSON, and from each text all it reads as after decoding, again and again,
// JSON it holds (to any depth), backslash escapes (\u with surrogate pairs, \x), percent
// escapes, with terminal sequences, invisible format characters and combining marks taken out.

#include <utf8proc.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kf_core::assistant::testing {

namespace leak_detail {

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::optional<std::uint32_t> hex_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int v = hex_value(text[at + i]);
    if (v < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(v);
  }
  return value;
}

inline void append_utf8(std::string& out, std::uint32_t cp) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

inline std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    if (c == 'u') {
      if (auto cp = hex_at(text, i + 1, 4)) {
        i += 4;
        if (*cp >= 0xD800 && *cp < 0xDC00 && text.substr(i + 1, 2) == "\\u") {
          if (auto low = hex_at(text, i + 3, 4); low && *low >= 0xDC00 && *low < 0xE000) {
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
          }
        }
        append_utf8(out, (*cp >= 0xD800 && *cp < 0xE000) ? 0xFFFD : *cp);
        continue;
      }
    } else if (c == 'x') {
      if (auto b = hex_at(text, i + 1, 2)) {
        out.push_back(static_cast<char>(*b));
        i += 2;
        continue;
      }
    }
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'e': out.push_back('\x1b'); break;
      default: out.push_back(c);
    }
  }
  return out;
}

inline std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (auto b = hex_at(text, i + 1, 2)) {
        out.push_back(static_cast<char>(*b));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Without terminal sequences (CSI, OSC, other escapes), format characters and combining marks.
inline std::string shown(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b' && i + 1 < text.size()) {
      const char kind = text[i + 1];
      i += 2;
      if (kind == '[') {
        while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
        if (i < text.size()) ++i;
      } else if (kind == ']') {
        while (i < text.size() && text[i] != '\x07' && !(text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\')) ++i;
        if (i < text.size()) i += text[i] == '\x07' ? 1 : 2;
      }
      continue;
    }
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                    static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) {
      out.push_back(text[i++]);
      continue;
    }
    const auto category = utf8proc_category(cp);
    if (category != UTF8PROC_CATEGORY_CF && category != UTF8PROC_CATEGORY_MN && category != UTF8PROC_CATEGORY_MC &&
        category != UTF8PROC_CATEGORY_ME) {
      out.append(text.substr(i, static_cast<std::size_t>(n)));
    }
    i += static_cast<std::size_t>(n);
  }
  return out;
}

inline void add_texts(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_structured()) {
    for (const auto& item : value) add_texts(item, out);
    if (value.is_object()) {
      for (const auto& [key, _] : value.items()) out.push_back(key);
    }
    return;
  }
  out.push_back(value.is_string() ? value.get<std::string>() : value.dump());
}

}  // namespace leak_detail

// Every text the frame reads as (see above), each once.
inline std::vector<std::string> leak_views(std::string_view frame) {
  using namespace leak_detail;
  std::vector<std::string> work;
  const auto parsed = nlohmann::json::parse(frame, nullptr, false);
  if (parsed.is_discarded()) {
    work.emplace_back(frame);
  } else {
    add_texts(parsed, work);
  }
  std::set<std::string> seen;
  std::vector<std::string> views;
  constexpr std::size_t kMaxViews = 4096;
  while (!work.empty() && views.size() < kMaxViews) {
    std::string text = std::move(work.back());
    work.pop_back();
    if (!seen.insert(text).second) continue;
    views.push_back(text);
    for (std::string next : {shown(text), unescaped(text), percent_decoded(text)}) {
      if (next != text && !seen.contains(next)) work.push_back(std::move(next));
    }
    if (text.find_first_of("{[\"") != std::string::npos) {
      const auto inner = nlohmann::json::parse(text, nullptr, false);
      if (!inner.is_discarded() && !inner.is_number()) add_texts(inner, work);
    }
  }
  return views;
}

// The first 8-character piece of a secret (a shorter secret whole) that a view of the
// frame holds, if any.
inline std::optional<std::string> leaked_piece(std::string_view frame, const std::vector<std::string>& secrets) {
  const auto views = leak_views(frame);
  for (const auto& secret : secrets) {
    const std::size_t piece = std::min<std::size_t>(8, secret.size());
    for (std::size_t at = 0; at + piece <= secret.size(); ++at) {
      const std::string_view part = std::string_view(secret).substr(at, piece);
      for (const auto& view : views) {
        if (view.find(part) != std::string::npos) return std::string(part);
      }
    }
  }
  return std::nullopt;
}

}  // namespace kf_core::assistant::testing
