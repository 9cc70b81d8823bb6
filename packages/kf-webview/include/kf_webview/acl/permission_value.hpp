#pragma once
// A scope value of the permission table: integer, number, boolean, string, list or map.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kf_webview::acl {

struct PermissionValue {
  using List = std::vector<PermissionValue>;
  using Map = std::map<std::string, PermissionValue, std::less<>>;

  std::variant<std::int64_t, double, bool, std::string, List, Map> value;

  // A map with one string entry, the shape of every scope value of the application.
  static PermissionValue single(std::string key, std::string text);

  // The string stored under key when this is a map and that member is a string.
  const std::string* string_member(std::string_view key) const;

  friend bool operator==(const PermissionValue&, const PermissionValue&) = default;
};

}  // namespace kf_webview::acl
