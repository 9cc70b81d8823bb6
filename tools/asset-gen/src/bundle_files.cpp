/*
 * Lists the files to embed, with the paths they will be served under, and reads their contents.
 * The walk collects real directories as well as files, refuses names and links that break its
 * rules, and stops at the first error. Both lists are sorted before they are returned, so the
 * result does not depend on the order in which the file system reports entries. Reading goes
 * through a replaceable reader, with read_from_disk as the one that opens real files.
 */
#include "kf_asset_gen/bundle_files.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kf_asset_gen {
namespace {

namespace fs = std::filesystem;

// Valid UTF-8 without C0 controls or DEL: every such name can be written into a URL,
// into C++ source and into a build dependency file.
bool is_supported_name(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size()) {
    const auto b = static_cast<std::uint8_t>(name[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Number of continuation bytes. low and high narrow the range of the first one, which shuts
    // out overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    int more = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) more = 1;
    else if (b == 0xE0) more = 2, low = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) more = 2;
    else if (b == 0xED) more = 2, high = 0x9F;
    else if (b == 0xF0) more = 3, low = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) more = 3;
    else if (b == 0xF4) more = 3, high = 0x8F;
    else return false;
    // i + more is the index of the last byte needed. A lone C3 at the end of a name gives 0 + 1 >=
    // 1 and is refused.
    if (i + more >= name.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto c = static_cast<std::uint8_t>(name[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    i += more + 1;
  }
  return true;
}

// True when the link's final target lies inside the bundle directory (given canonical).
bool link_stays_inside(const fs::path& link, const fs::path& canonical_dir) {
  std::error_code ec;
  const fs::path target = fs::canonical(link, ec);
  if (ec) return false;
  // Compares whole path components, so /srv/page does not count as a prefix of /srv/page2. The
  // target must also have a component left over, which excludes the directory itself.
  auto [dir_end, target_it] = std::ranges::mismatch(canonical_dir, target);
  return dir_end == canonical_dir.end() && target_it != target.end();
}

GenError error(GenError::Kind kind, const fs::path& path, const std::error_code& ec = {}) {
  std::string detail = path.string();
  if (ec) detail += " (" + ec.message() + ")";
  return GenError{kind, std::move(detail)};
}

}  // namespace

std::expected<BundleListing, GenError> list_bundle_files(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::unexpected(error(GenError::Kind::kNotADirectory, dir, ec));

  const fs::path canonical_dir = fs::canonical(dir, ec);
  if (ec) return std::unexpected(error(GenError::Kind::kUnreadableDirectory, dir, ec));

  BundleListing listing;
  listing.directories.push_back(dir);
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return std::unexpected(error(GenError::Kind::kUnreadableDirectory, dir, ec));

  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(error(GenError::Kind::kUnreadableDirectory, dir, ec));
    const fs::directory_entry& entry = *it;
    // Asks about the link itself, whereas is_directory and is_regular_file below follow it to its
    // target.
    const bool is_link = entry.is_symlink(ec);
    if (entry.is_directory(ec)) {
      // A linked folder is neither entered nor recorded as an input, wherever it leads.
      if (is_link) it.disable_recursion_pending();
      else listing.directories.push_back(entry.path());
      continue;
    }
    if (!entry.is_regular_file(ec)) continue;  // sockets, fifos, devices, dangling links
    // A linked file is taken only when its target lies inside the page folder: anything
    // else would embed a file of the build machine.
    if (is_link && !link_stays_inside(entry.path(), canonical_dir)) {
      return std::unexpected(error(GenError::Kind::kLinkLeavesBundle, entry.path()));
    }

    // Purely textual, so a linked file keeps the link's own name. The loop then turns a/b.js into
    // /a/b.js.
    const fs::path relative = entry.path().lexically_relative(dir);
    std::string path;
    for (const fs::path& part : relative) {
      const std::string name = part.string();
      if (!is_supported_name(name)) {
        return std::unexpected(error(GenError::Kind::kUnsupportedFileName, entry.path()));
      }
      path += '/';
      path += name;
    }
    listing.files.push_back(BundleFile{std::move(path), entry.path()});
  }
  // A failed increment moves the iterator to the end, so the loop exits before its own check and
  // the error has to be caught here.
  if (ec) return std::unexpected(error(GenError::Kind::kUnreadableDirectory, dir, ec));

  std::ranges::sort(listing.files, {}, &BundleFile::path);
  std::ranges::sort(listing.directories);
  return listing;
}

std::optional<std::string> read_from_disk(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Turns the reader's nullopt into an error that names the file.
std::expected<std::string, GenError> read_file(const fs::path& file, const FileBytesReader& read) {
  auto bytes = read(file);
  if (!bytes) return std::unexpected(error(GenError::Kind::kUnreadableFile, file));
  return std::move(*bytes);
}

}  // namespace kf_asset_gen
