#pragma once
// Names of the device identity's Keychain item: the service and the account.

#include <string>
#include <string_view>

namespace kelpforge_rdp_session::identity {

// The Keychain service of every identity item.
inline constexpr std::string_view kKeychainService = "kelpforge-rdp";
// The account name without a scope, and the first part of every scoped one.
inline constexpr std::string_view kAccountBase = "pq-identity-v1";

// "pq-identity-v1" for an empty scope, else "pq-identity-v1:" followed by the scope.
std::string make_account(std::string_view scope);

}  // namespace kelpforge_rdp_session::identity
