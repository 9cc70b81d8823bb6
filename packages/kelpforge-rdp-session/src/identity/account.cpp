/*
 * Builds the account name: the bare base for an empty scope, else base, colon, scope.
 */
#include "kelpforge_rdp_session/identity/account.hpp"

#include <fmt/format.h>

namespace kelpforge_rdp_session::identity {

std::string make_account(std::string_view scope) {
  if (scope.empty()) return std::string(kAccountBase);
  return fmt::format("{}:{}", kAccountBase, scope);
}

}  // namespace kelpforge_rdp_session::identity
