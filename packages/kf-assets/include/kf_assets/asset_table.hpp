#pragma once
// The embedded asset bundle: every file of the front-end directory stored as one Brotli
// stream, found through a hash-and-displace perfect-hash index (SipHash-1-3, 128-bit).
// Generated at build time by tools/asset-gen; read-only, shared by every web view.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kf_assets {

struct AssetEntry {
  std::string_view path;               // "/" + path relative to the bundle directory
  std::span<const std::uint8_t> data;  // Brotli-compressed content
};

struct HtmlPolicyHashes {
  std::string_view html_path;
  std::span<const std::string_view> hashes;
};

using Displacement = std::pair<std::uint32_t, std::uint32_t>;  // (d1, d2)

class AssetTable {
 public:
  constexpr AssetTable() = default;
  // entries_in_slot_order[i] is the entry whose path hashes to slot i under key and displacements.
  constexpr AssetTable(std::uint64_t key, std::span<const Displacement> displacements,
                       std::span<const AssetEntry> entries_in_slot_order,
                       std::span<const std::string_view> global_policy_hashes = {},
                       std::span<const HtmlPolicyHashes> html_policy_hashes = {})
      : key_(key),
        displacements_(displacements),
        entries_(entries_in_slot_order),
        global_hashes_(global_policy_hashes),
        html_hashes_(html_policy_hashes) {}

  // Decoded content of the entry with exactly this path; nothing on a miss or an undecodable stream.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  // The stored entry at this path (still compressed), or nullptr.
  [[nodiscard]] const AssetEntry* find(std::string_view path) const;
  // The global policy hashes followed by the file's own.
  std::vector<std::string_view> policy_hashes(std::string_view html_path) const;
  std::span<const AssetEntry> entries() const { return entries_; }
  std::span<const Displacement> displacements() const { return displacements_; }
  std::uint64_t key() const { return key_; }

 private:
  std::uint64_t key_ = 0;
  std::span<const Displacement> displacements_;
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> global_hashes_;
  std::span<const HtmlPolicyHashes> html_hashes_;
};

}  // namespace kf_assets
