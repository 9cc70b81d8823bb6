// fs_list: a depth-first walk below the root, bounded in entries and bytes, whose cost grows
// with the entries it lists (not with their depth).

#include <fcntl.h>

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "fs/commands.hpp"
#include "fs/confined_tree.hpp"
#include "fs/glob.hpp"
#include "fs/read_syscalls.hpp"
#include "kf_core/util/dir_stream.hpp"
#include "kf_path/components.hpp"
#include "kf_path/confine.hpp"
#include "kf_path/fs_probe.hpp"
#include "kf_path/rel_path.hpp"

namespace kelpforge_app_lib::fs::commands {
namespace {

constexpr std::string_view kSkippedNames[] = {".git", ".kfassets", "node_modules"};

bool is_skipped(std::string_view name) {
  for (auto skipped : kSkippedNames)
    if (name == skipped) return true;
  return false;
}

// Bytes that are not valid UTF-8 replaced by U+FFFD, as kf_path shows path components.
std::string name_text(std::string_view name) {
  auto parts = kf_path::normalized_components(std::filesystem::path(name));
  return parts.empty() ? std::string() : parts.front();
}

// A directory being listed, held open while directories found in it wait to be listed, so
// that each of them is opened from it by its name alone: a listing costs what it lists, however
// deep the tree. `live` counts the directories held at once.
struct HeldDir {
  HeldDir(kf_core::util::DirStream dir, int& live) : stream(std::move(dir)), live_(live) { ++live_; }
  HeldDir(const HeldDir&) = delete;
  HeldDir& operator=(const HeldDir&) = delete;
  ~HeldDir() { --live_; }

  kf_core::util::DirStream stream;

 private:
  int& live_;
};

// At most this many directories are held open at once; below more of them, a directory is
// opened from the root again.
constexpr int kMaxHeldDirs = 128;

struct PendingDir {
  std::vector<std::string> components;  // below the root
  std::string prefix;                   // the relative path shown for its entries, ending in '/'
  std::shared_ptr<HeldDir> parent;      // the directory it was found in, while held
};

class Lister {
 public:
  Lister(const BoundRoot& binding, int root_fd, const ListOpts& opts, const ReadSyscalls& sys)
      : binding_(binding), root_fd_(root_fd), opts_(opts), sys_(sys) {}

  std::expected<std::vector<FsEntry>, FsError> run(PendingDir start) {
    std::vector<PendingDir> stack;
    stack.push_back(std::move(start));
    while (!stack.empty()) {
      PendingDir dir = std::move(stack.back());
      stack.pop_back();
      if (auto listed = list_one(dir, stack); !listed) return std::unexpected(listed.error());
    }
    return std::move(entries_);
  }

 private:
  std::expected<void, FsError> list_one(PendingDir& dir, std::vector<PendingDir>& stack) {
    std::span<const std::string> components = dir.components;
    auto fd = dir.parent ? sys_.open_dir(dir.parent->stream.fd(), components.last(1))
                         : sys_.open_dir(root_fd_, components);
    dir.parent.reset();
    if (!fd) return std::unexpected(FsError::io_errno(fd.error()));
    auto stream = kf_core::util::DirStream::open(std::move(*fd));
    if (!stream) return std::unexpected(FsError::io_errno(stream.error()));
    auto held = std::make_shared<HeldDir>(std::move(*stream), live_);

    for (;;) {
      auto raw = held->stream.next();
      if (!raw) return std::unexpected(FsError::io_errno(raw.error()));
      if (!*raw) return {};
      std::string name = name_text(**raw);
      if (is_skipped(name)) continue;
      if (auto added = add_entry(dir, held, name, stack); !added) return added;
    }
  }

  // Entries that may not be used are left out without a word: names outside the allowed
  // characters, links that leave the root, dangling links, over-long paths.
  std::expected<void, FsError> add_entry(const PendingDir& dir, const std::shared_ptr<HeldDir>& held,
                                         const std::string& name, std::vector<PendingDir>& stack) {
    std::string child = dir.prefix + name;
    // The directory's own path passed the checks of a relative path already, so the child's
    // passes them when its name does and it keeps within the length limit.
    if (child.size() > kf_path::kMaxRelPathBytes || !kf_path::canonicalize_rel_path(name)) return {};
    struct stat st {};
    if (::fstatat(held->stream.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISLNK(st.st_mode)) return add_link(std::move(child), name, stack);

    FsKind kind = FsKind::File;
    if (S_ISDIR(st.st_mode)) {
      kind = FsKind::Dir;
      if (opts_.recursive) {
        std::vector<std::string> components = dir.components;
        components.push_back(name);
        stack.push_back(PendingDir{std::move(components), child + "/", live_ <= kMaxHeldDirs ? held : nullptr});
      }
    } else if (opts_.glob && !glob_matches(*opts_.glob, name)) {
      return {};
    }
    return append(std::move(child), kind, st);
  }

  // A link is listed as what it leads to, under its own name, when that lies inside the root.
  std::expected<void, FsError> add_link(std::string child, const std::string& name, std::vector<PendingDir>& stack) {
    auto resolved = kf_path::confined_resolve(kf_path::os_fs_probe(), binding_.root, child);
    if (!resolved) return {};
    auto components = tree::components_below(*resolved, binding_.root);
    if (!components) return {};
    auto st = tree::stat_no_follow(root_fd_, *components);
    if (!st) return {};

    FsKind kind = FsKind::File;
    if (S_ISDIR(st->st_mode)) {
      kind = FsKind::Dir;
      if (opts_.recursive) stack.push_back(PendingDir{std::move(*components), child + "/", nullptr});
    } else if (S_ISLNK(st->st_mode)) {
      kind = FsKind::Symlink;
    } else if (opts_.glob && !glob_matches(*opts_.glob, name)) {
      return {};
    }
    return append(std::move(child), kind, *st);
  }

  std::expected<void, FsError> append(std::string child, FsKind kind, const struct stat& st) {
    auto size = static_cast<std::uint64_t>(st.st_size);
    entries_.push_back(FsEntry{std::move(child), kind, size, tree::mtime_ms(st)});
    if (entries_.size() > kMaxListEntries) return std::unexpected(FsError::limit_exceeded(error::kMaxListEntries));
    total_bytes_ += size;
    if (total_bytes_ > kMaxListBytes) return std::unexpected(FsError::limit_exceeded(error::kMaxListBytes));
    return {};
  }

  const BoundRoot& binding_;
  int root_fd_;
  const ListOpts& opts_;
  const ReadSyscalls& sys_;
  std::vector<FsEntry> entries_;
  std::uint64_t total_bytes_ = 0;
  int live_ = 0;  // directories held open
};

FsError not_a_directory() { return FsError::validation("list target is not a directory"); }

}  // namespace

bool glob_matches(std::string_view glob, std::string_view name) {
  if (glob.empty()) return false;
  if (glob == "*") return true;
  if (glob.front() == '*') return name.ends_with(glob.substr(1));
  if (glob.back() == '*') return name.starts_with(glob.substr(0, glob.size() - 1));
  return name == glob;
}

ReadSyscalls ReadSyscalls::system() {
  return ReadSyscalls{[](int dir_fd, std::span<const std::string> components) {
                        return tree::open_dir_chain(dir_fd, components);
                      },
                      [](const ResolvedPath& target) { return file_sha256(target); },
                      [](int fd, char* buffer, std::size_t size) { return tree::read_some(fd, buffer, size); }};
}

std::expected<FsListResult, FsError> fs_list(const PairedRootState& state, std::string_view rel_path,
                                             const ListOpts& opts) {
  return fs_list(state, rel_path, opts, ReadSyscalls::system());
}

std::expected<FsListResult, FsError> fs_list(const PairedRootState& state, std::string_view rel_path,
                                             const ListOpts& opts, const ReadSyscalls& sys) {
  BoundRoot binding;
  UniqueFd root_dir;
  PendingDir start;
  if (rel_path.empty()) {
    auto current = state.current();
    if (!current) return std::unexpected(current.error());
    auto canonical = kf_path::os_fs_probe().canonicalize(current->root);
    if (!canonical)
      return std::unexpected(FsError::confinement(kf_path::ConfinementViolation{
          std::string(kf_path::kRootSegment), canonical.error(), kf_path::ViolationKind::CanonicalizeError}));
    auto opened = tree::open_bound_root(*current);
    if (!opened) return std::unexpected(opened.error());
    if (canonical->native() != current->root.native())
      return std::unexpected(FsError::confinement(kf_path::ConfinementViolation{
          std::string(kf_path::kRootSegment), "root_changed", kf_path::ViolationKind::CanonicalizeError}));
    binding = std::move(*current);
    root_dir = std::move(*opened);
  } else {
    auto target = resolve(state, rel_path);
    if (!target) return std::unexpected(target.error());
    binding = std::move(target->binding);
    root_dir = std::move(target->root_dir);
    start = PendingDir{std::move(target->components), std::string(rel_path) + "/", nullptr};
  }

  auto st = tree::stat_no_follow(root_dir.get(), start.components);
  if (!st || !S_ISDIR(st->st_mode)) return std::unexpected(not_a_directory());

  Lister lister(binding, root_dir.get(), opts, sys);
  auto entries = lister.run(std::move(start));
  if (!entries) return std::unexpected(entries.error());
  return FsListResult{std::move(*entries), ConfinementProof{binding.root_fingerprint}};
}

}  // namespace kelpforge_app_lib::fs::commands
