/*
 * Applies a permission table to calls and hands each allowed call the grants that let it through.
 * gate() wraps check() in a function that keeps this authority alive, and the grants point back to
 * the authority, whose two scope caches share one mutex. The table itself is read outside that
 * mutex.
 */
#include "kf_webview/acl/command_authority.hpp"

#include "kf_webview/acl/grant_lookup.hpp"

namespace kf_webview::acl {

CommandAuthority::CommandAuthority(CommandPermissionTable table) : table_(std::move(table)) {}

std::expected<std::shared_ptr<const AclCallGrants>, std::string> CommandAuthority::check(const CallMeta& call) const {
  auto decided = decide(table_, call);
  if (!decided) return std::unexpected(std::move(decided.error()));
  auto grants = std::make_shared<AclCallGrants>();
  grants->grants = std::move(*decided);
  // Gives null instead of throwing when no shared_ptr owns this object; gate(), which uses
  // shared_from_this(), would throw there.
  grants->authority = weak_from_this().lock();
  if (is_plugin_command(call.command)) {
    std::string_view rest = std::string_view(call.command).substr(7);
    // "plugin:window-state|filename" loses its first seven characters, then everything from '|'
    // on, which leaves "window-state"; without a '|' the whole rest is kept.
    grants->plugin = std::string(rest.substr(0, rest.find('|')));
  }
  return grants;
}

CommandGate CommandAuthority::gate() const {
  std::shared_ptr<const CommandAuthority> self = shared_from_this();
  return [self](const CallMeta& call) -> std::expected<std::shared_ptr<const CallGrants>, std::string> {
    auto checked = self->check(call);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return std::shared_ptr<const CallGrants>(std::move(*checked));
  };
}

CommandAuthority::Erased CommandAuthority::cached_command_scope(std::uint64_t id, std::type_index type,
                                                                const EraseFn& convert) const {
  auto scope = table_.command_scopes.find(id);
  if (scope == table_.command_scopes.end()) return nullptr;
  std::scoped_lock lock(mutex_);
  auto key = std::make_pair(id, type);
  auto it = command_cache_.find(key);
  if (it != command_cache_.end()) return it->second;
  // Conversion runs under the lock, so two threads asking for the same id and type do not convert
  // twice; convert must not call back into either cache, as that would lock mutex_ again.
  return command_cache_.emplace(key, convert(scope->second)).first->second;
}

CommandAuthority::Erased CommandAuthority::cached_global_scope(std::string_view plugin, std::type_index type,
                                                               const EraseFn& convert) const {
  auto scope = table_.global_scopes.find(plugin);
  if (scope == table_.global_scopes.end()) return nullptr;
  std::scoped_lock lock(mutex_);
  auto key = std::make_pair(std::string(plugin), type);
  auto it = global_cache_.find(key);
  if (it != global_cache_.end()) return it->second;
  return global_cache_.emplace(std::move(key), convert(scope->second)).first->second;
}

}  // namespace kf_webview::acl
