#pragma once
// The run-time authority over the framework's built-in commands: the resolved permission
// table behind one lock, the gate the framework consults before a "plugin:" command runs,
// and the scope requests a running plug-in command makes. Scope values are converted into
// a plug-in's entry type once per scope id or plug-in name and then served from a cache.
//
//   auto authority = std::make_shared<const CommandAuthority>(table);
//   context.command_gate = authority->gate();
//   ...
//   // inside plugin:opener|open_url
//   auto scope = command_scope<UrlPattern>(call.grants.get(), compile_url_entry);

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "kf_webview/acl/command_permission_table.hpp"
#include "kf_webview/commands.hpp"
#include "kf_webview/invoke.hpp"

namespace kf_webview::acl {

// Scope entries of one plug-in, already converted to its own type.
template <class Entry>
struct ResolvedScope {
  std::vector<Entry> allow;
  std::vector<Entry> deny;
};

// Turns one scope value into a plug-in entry; nothing for a value the plug-in cannot use
// (such a value is left out, so a bad allow entry admits nothing).
template <class Entry>
using ScopeConverter = std::function<std::optional<Entry>(const PermissionValue&)>;

class CommandAuthority;

// What the gate hands a plug-in command: the grants that matched and the authority they
// came from, for its scope requests.
struct AclCallGrants final : CallGrants {
  std::vector<CommandGrant> grants;
  std::shared_ptr<const CommandAuthority> authority;
  std::string plugin;  // the group of the key ("opener" for "plugin:opener|open_url")
};

class CommandAuthority : public std::enable_shared_from_this<CommandAuthority> {
 public:
  explicit CommandAuthority(CommandPermissionTable table);

  // The gate for the framework: refuses an ungranted "plugin:" key with
  // "Command {key} not allowed by ACL"; otherwise returns AclCallGrants.
  // The authority must be owned by a shared_ptr.
  CommandGate gate() const;
  std::expected<std::shared_ptr<const AclCallGrants>, std::string> check(const CallMeta& call) const;

  // Scope of the call's grants (their scope ids, in grant order) and of a plug-in's global
  // entry. Converted once per id (or name) and entry type, cached for the authority's life.
  template <class Entry>
  ResolvedScope<Entry> command_scope(const std::vector<CommandGrant>& grants, const ScopeConverter<Entry>& convert) const;
  template <class Entry>
  ResolvedScope<Entry> global_scope(std::string_view plugin, const ScopeConverter<Entry>& convert) const;

  // The table, read-only.
  const CommandPermissionTable& table() const { return table_; }

 private:
  using Erased = std::shared_ptr<const void>;
  using EraseFn = std::function<Erased(const GrantScope&)>;
  Erased cached_command_scope(std::uint64_t id, std::type_index type, const EraseFn& convert) const;
  Erased cached_global_scope(std::string_view plugin, std::type_index type, const EraseFn& convert) const;

  template <class Entry>
  static EraseFn eraser(const ScopeConverter<Entry>& convert);

  const CommandPermissionTable table_;
  mutable std::mutex mutex_;  // guards the two caches
  mutable std::map<std::pair<std::uint64_t, std::type_index>, Erased> command_cache_;
  mutable std::map<std::pair<std::string, std::type_index>, Erased, std::less<>> global_cache_;
};

// Scope requests made from a running command with the grants the gate gave it. Calls
// without ACL grants (another gate, or none) get empty scopes.
template <class Entry>
ResolvedScope<Entry> command_scope(const CallGrants* grants, const ScopeConverter<Entry>& convert) {
  const auto* acl = dynamic_cast<const AclCallGrants*>(grants);
  if (!acl || !acl->authority) return {};
  return acl->authority->command_scope<Entry>(acl->grants, convert);
}
template <class Entry>
ResolvedScope<Entry> global_scope(const CallGrants* grants, std::string_view plugin, const ScopeConverter<Entry>& convert) {
  const auto* acl = dynamic_cast<const AclCallGrants*>(grants);
  if (!acl || !acl->authority) return {};
  return acl->authority->global_scope<Entry>(plugin, convert);
}

// --- template bodies ---

template <class Entry>
CommandAuthority::EraseFn CommandAuthority::eraser(const ScopeConverter<Entry>& convert) {
  return [&convert](const GrantScope& scope) -> Erased {
    auto resolved = std::make_shared<ResolvedScope<Entry>>();
    for (const auto& v : scope.allow) {
      if (auto e = convert(v)) resolved->allow.push_back(std::move(*e));
    }
    for (const auto& v : scope.deny) {
      if (auto e = convert(v)) resolved->deny.push_back(std::move(*e));
    }
    return resolved;
  };
}

template <class Entry>
ResolvedScope<Entry> CommandAuthority::command_scope(const std::vector<CommandGrant>& grants,
                                                     const ScopeConverter<Entry>& convert) const {
  ResolvedScope<Entry> out;
  const auto erase = eraser<Entry>(convert);
  for (const auto& grant : grants) {
    if (!grant.scope_id) continue;
    auto part = std::static_pointer_cast<const ResolvedScope<Entry>>(
        cached_command_scope(*grant.scope_id, std::type_index(typeid(Entry)), erase));
    if (!part) continue;
    out.allow.insert(out.allow.end(), part->allow.begin(), part->allow.end());
    out.deny.insert(out.deny.end(), part->deny.begin(), part->deny.end());
  }
  return out;
}

template <class Entry>
ResolvedScope<Entry> CommandAuthority::global_scope(std::string_view plugin, const ScopeConverter<Entry>& convert) const {
  auto part = std::static_pointer_cast<const ResolvedScope<Entry>>(
      cached_global_scope(plugin, std::type_index(typeid(Entry)), eraser<Entry>(convert)));
  if (!part) return {};
  return *part;
}

}  // namespace kf_webview::acl
