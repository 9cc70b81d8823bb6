/*
 * Finds an entry by hashing the path to one slot and comparing the stored path, then decodes its
 * stream on request. Nothing is cached, so each get decodes afresh.
 */
#include "kf_assets/asset_table.hpp"

#include "brotli_stream.hpp"
#include "kf_assets/perfect_hash.hpp"

namespace kf_assets {

const AssetEntry* AssetTable::find(std::string_view path) const {
  // Both sizes are divisors in slot_of, so an empty span has to leave before the hash.
  if (displacements_.empty() || entries_.empty()) return nullptr;
  const std::size_t slot = slot_of(hash_path(path, key_), displacements_, entries_.size());
  const AssetEntry& entry = entries_[slot];
  // An absent path also lands on some slot; only this comparison turns it into a miss.
  return entry.path == path ? &entry : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  return detail::brotli_decode(entry->data);
}

std::vector<std::string_view> AssetTable::policy_hashes(std::string_view html_path) const {
  std::vector<std::string_view> out(global_hashes_.begin(), global_hashes_.end());
  for (const HtmlPolicyHashes& own : html_hashes_) {
    if (own.html_path == html_path) out.insert(out.end(), own.hashes.begin(), own.hashes.end());
  }
  return out;
}

}  // namespace kf_assets
