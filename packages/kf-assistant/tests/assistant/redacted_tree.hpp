#pragma once
// A tool's input redacted as a tree, from nlohmann's own reading of it: every key, string
// and number through the same texts the mapping uses, members under their redacted keys
// (a later key that redacts to the same key replaces the earlier one). What the mapping
// writes for the input must be what util::json::dump writes for this tree.

#include <string>

#include <nlohmann/json.hpp>

#include "assistant/emitted_text.hpp"
#include "assistant/member_key.hpp"
#include "kf_core/util/json.hpp"

namespace kf_core::assistant::testing {

inline nlohmann::json redacted_tree(const nlohmann::json& v, detail::EmittedText& emit,
                                    const detail::MemberKey* key = nullptr) {
  using nlohmann::json;
  if (v.is_string()) {
    std::string s = emit.label(v.get<std::string>());
    return key != nullptr ? json(key->value(std::move(s))) : json(std::move(s));
  }
  if (v.is_number()) {
    const std::string written = util::json::dump(v);
    const std::string s = emit.number(written, key);
    return s != written ? json(s) : v;
  }
  if (v.is_array()) {
    // The strings of an array may be the lines of a private key, one each.
    json out = json::array();
    kelpforge_pty_core::redact::KeyBlockState lines;
    detail::EmittedText::ArgvOption option(emit);
    for (const auto& item : v) {
      if (item.is_string()) {
        std::string s = emit.element(item.get<std::string>(), lines);
        if (option.get() != nullptr) s = option.get()->value(std::move(s));
        out.push_back(key != nullptr ? json(key->value(std::move(s))) : json(std::move(s)));
        option.after(item.get<std::string>());
      } else {
        out.push_back(redacted_tree(item, emit, key));
        option.after(std::nullopt);
      }
    }
    return out;
  }
  if (v.is_object()) {
    json out = json::object();
    for (const auto& [name, member] : v.items()) {
      const detail::MemberKey member_key(name);
      out[emit.label(name)] = redacted_tree(member, emit, &member_key);
    }
    return out;
  }
  return v;
}

}  // namespace kf_core::assistant::testing
