#pragma once
// What a leak check looks through in a frame: each text in it (keys, strings and numbers) as
// written and with its escapes decoded once more, level by level, whether or not its quotes
// pair. A \u escape of anything outside ASCII reads as '?'.

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kf_core::assistant::testing {

inline void append_decoded_texts(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_structured()) {
    for (const auto& item : value) append_decoded_texts(item, out);
    if (value.is_object()) {
      for (const auto& [key, _] : value.items()) out.push_back(key);
    }
    return;
  }
  std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  for (int level = 0; level < 8; ++level) {
    out.push_back(text);
    std::string next;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\' || i + 1 == text.size()) {
        next.push_back(text[i]);
        continue;
      }
      const char c = text[++i];
      if (c == 'u' && i + 4 < text.size()) {
        const unsigned long cp = std::strtoul(text.substr(i + 1, 4).c_str(), nullptr, 16);
        next.push_back(cp < 0x80 ? static_cast<char>(cp) : '?');
        i += 4;
      } else {
        next.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
      }
    }
    if (next == text) break;
    text = std::move(next);
  }
}

inline std::vector<std::string> decoded_texts(const nlohmann::json& value) {
  std::vector<std::string> out;
  append_decoded_texts(value, out);
  return out;
}

}  // namespace kf_core::assistant::testing
