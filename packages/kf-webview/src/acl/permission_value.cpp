/*
 * Builds one-entry map values and reads text members back; a non-map, a missing key and a non-text
 * member all give nullptr.
 */
#include "kf_webview/acl/permission_value.hpp"

namespace kf_webview::acl {

PermissionValue PermissionValue::single(std::string key, std::string text) {
  Map map;
  map.emplace(std::move(key), PermissionValue{std::move(text)});
  return PermissionValue{std::move(map)};
}

const std::string* PermissionValue::string_member(std::string_view key) const {
  const auto* map = std::get_if<Map>(&value);
  if (!map) return nullptr;
  auto it = map->find(key);
  if (it == map->end()) return nullptr;
  // Points into this value's own map, so it must not outlive that entry.
  return std::get_if<std::string>(&it->second.value);
}

}  // namespace kf_webview::acl
