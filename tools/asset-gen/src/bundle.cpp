/*
 * Turns a directory into compressed entries laid out in the order of a perfect hash. The listing
 * fixes the file order, the index is computed from the paths alone, and then worker threads read
 * and compress the contents. Until the end a file is known by its position in the listing; the
 * last step moves the entries into slot order, which view() relies on when it builds a lookup
 * table.
 */
#include "kf_asset_gen/bundle.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace kf_asset_gen {

// Entries are copied in slot order, the order the displacements were computed for. The table comes
// last because it is built from the filled list.
std::unique_ptr<Bundle::View> Bundle::view() const {
  auto v = std::make_unique<View>();
  v->entries.reserve(entries.size());
  for (const StoredEntry& e : entries) v->entries.push_back({e.path, e.data});
  v->table = kf_assets::AssetTable(index.key, index.displacements, v->entries);
  return v;
}

std::expected<Bundle, GenError> build_bundle(const std::filesystem::path& dir, const CompressionSettings& settings,
                                             unsigned threads, const FileBytesReader& read) {
  auto listing = list_bundle_files(dir);
  if (!listing) return std::unexpected(listing.error());
  const std::vector<BundleFile>& files = listing->files;

  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const BundleFile& f : files) paths.push_back(f.path);
  auto index = build_perfect_hash(paths);
  if (!index) return std::unexpected(index.error());

  // Files are read and compressed in parallel; each worker takes the next file.
  std::vector<StoredEntry> stored(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> decoded{0};
  std::mutex failure_mutex;
  std::optional<GenError> failure;
  auto work = [&] {
    // The atomic increment hands each index to one worker; an index past the end ends that
    // worker's loop.
    for (std::size_t i = next++; i < files.size(); i = next++) {
      {
        std::scoped_lock lock(failure_mutex);
        if (failure) return;
      }
      auto content = read_file(files[i].file, read);
      auto data = content ? brotli_compress(*content, settings)
                          : std::expected<std::vector<std::uint8_t>, GenError>(std::unexpect, content.error());
      if (!data) {
        std::scoped_lock lock(failure_mutex);
        // The first recorded failure is kept. Other workers see it before they start their next
        // file.
        if (!failure) failure = data.error();
        return;
      }
      decoded += content->size();
      // A worker writes only the element it drew, so stored needs no lock and its order does not
      // depend on timing.
      stored[i] = StoredEntry{files[i].path, std::move(*data)};
    }
  };
  // The inner max keeps the upper bound at 1 for an empty listing, since clamp needs low <= high.
  // Eight threads and two files give two workers.
  const unsigned workers = std::clamp<unsigned>(threads, 1, std::max<std::size_t>(files.size(), 1));
  {
    std::vector<std::jthread> pool;
    // Counts from 1 because the calling thread works too. The pool joins at the end of this block,
    // before failure and stored are read.
    for (unsigned t = 1; t < workers; ++t) pool.emplace_back(work);
    work();
  }
  if (failure) return std::unexpected(*failure);

  Bundle bundle;
  bundle.entries.reserve(stored.size());
  // slots maps a slot to an input position: slots {2, 0, 1} puts files[2] first.
  for (std::size_t input : index->slots) bundle.entries.push_back(std::move(stored[input]));
  bundle.index = std::move(*index);
  bundle.decoded_bytes = decoded;
  bundle.inputs = std::move(listing->directories);
  for (const BundleFile& f : files) bundle.inputs.push_back(f.file);
  return bundle;
}

}  // namespace kf_asset_gen
