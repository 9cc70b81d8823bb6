// Compiled by the dropped-result check's own test: every call below must be refused.
#include <expected>
#include <filesystem>
#include <string>

#include "kf_core/util/hex.hpp"
#include "kf_path/components.hpp"
#include "kf_webview/acl/grant_lookup.hpp"
#include "kf_webview/task_pool.hpp"
#include "lib/dispatch.hpp"
#include "rdp/checks.hpp"

std::expected<int, std::string> read_value();
std::expected<void, std::string> write_value();

void drop_all(kf_webview::TaskPool& pool, const kf_webview::acl::CommandPermissionTable& table,
              const kf_webview::Origin& origin) {
  read_value();
  write_value();
  // A check whose answer is ignored lets through what it was asked to refuse.
  kf_path::is_descendant_or_equal(std::filesystem::path("/a/b"), std::filesystem::path("/a"));
  kelpforge_app_lib::rdp::commands::is_safe_id("id");
  // A parse or a lookup made for nothing.
  kf_core::util::hex_decode_lower("00");
  kf_webview::acl::lookup_grants(table, "key", "main", "main", origin);
  kelpforge_app_lib::find_command("name");
  // A task the pool refused is lost unless the caller hears of it.
  pool.spawn([] {});
}
