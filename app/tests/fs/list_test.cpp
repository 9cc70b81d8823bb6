/*
 * Exercises directory listings: which names are left out, what an entry carries, how the glob
 * filters, and where the limits on entries, bytes and path length take effect. Each test builds
 * its own tree under the bound root and lists it. Results are sorted before comparison except in
 * the deep chain test, where the walk order itself is checked. A failing open is simulated by
 * replacing one function in the system call table handed to the listing.
 */
#include <sys/stat.h>

#include <map>

#include "fs/glob.hpp"
#include "fs/read_syscalls.hpp"
#include "fs_fixture.hpp"

namespace kelpforge_app_lib::fs::testing {
namespace {

class FsListTest : public Workspace {
 protected:
  void SetUp() override { bind(); }

  // Returns the sorted paths, or an empty vector after recording a failure. It uses EXPECT because
  // ASSERT needs a function that returns void.
  std::vector<std::string> listed(std::string_view rel, ListOpts opts) {
    auto got = fs_list(state_, rel, opts);
    EXPECT_TRUE(got.has_value()) << got.error().message();
    std::vector<std::string> paths;
    if (got)
      for (const auto& e : got->entries) paths.push_back(e.rel_path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

TEST_F(FsListTest, SkipsHiddenNamesAtEveryDepthAndNamesOutsideTheAllowedSet) {
  // The same five names are planted at three depths. A space is allowed in a name but parentheses
  // are not, so "My File.txt" is listed and "notes(1).txt" is dropped without an error.
  for (std::string dir : {"", "a/", "a/b/"}) {
    put(root() / (dir + ".git/config"), "x");
    put(root() / (dir + ".kfassets/x.bin"), "x");
    put(root() / (dir + "node_modules/m/index.js"), "x");
    put(root() / (dir + "My File.txt"), "x");
    put(root() / (dir + "notes(1).txt"), "x");
  }
  put(root() / "Node_Modules/kept.js", "x");  // the skipped names are exact and case-sensitive
  EXPECT_EQ(listed("", ListOpts{true, std::nullopt}),
            (std::vector<std::string>{"My File.txt", "Node_Modules", "Node_Modules/kept.js", "a", "a/My File.txt", "a/b",
                                      "a/b/My File.txt"}));
  EXPECT_EQ(listed("", ListOpts{}), (std::vector<std::string>{"My File.txt", "Node_Modules", "a"}));
  // Paths stay relative to the bound root, not to the listed folder, hence "a/b" rather than "b".
  EXPECT_EQ(listed("a", ListOpts{}), (std::vector<std::string>{"a/My File.txt", "a/b"}));
}

TEST_F(FsListTest, EntriesCarryKindSizeAndTime) {
  put(root() / "d/f.txt", "12345");
  stdfs::create_symlink("f.txt", root() / "d/link");
  auto got = fs_list(state_, "d", ListOpts{});
  ASSERT_TRUE(got.has_value());
  std::map<std::string, FsEntry> by_path;
  for (const auto& e : got->entries) by_path[e.rel_path] = e;
  ASSERT_EQ(by_path.size(), 2u);
  EXPECT_EQ(by_path["d/f.txt"].kind, FsKind::File);
  EXPECT_EQ(by_path["d/f.txt"].size, 5u);
  struct stat st {};
  ASSERT_EQ(::stat((root() / "d/f.txt").c_str(), &st), 0);
  // The expected value is built as seconds plus a fraction, then scaled to milliseconds; the
  // comparison tolerates only a few units in the last place, so sub-millisecond digits count.
  EXPECT_DOUBLE_EQ(by_path["d/f.txt"].mtime_ms,
                   (static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9) * 1000.0);
  // A link inside the root is reported under its own name with its target's metadata.
  EXPECT_EQ(by_path["d/link"].kind, FsKind::File);
  EXPECT_EQ(by_path["d/link"].size, 5u);
  EXPECT_EQ(got->confinement.root_fingerprint, fingerprint_of(root()));
}

TEST_F(FsListTest, GlobTable) {
  struct Case {
    std::optional<std::string> glob;
    std::vector<std::string> want;  // directories are always listed
  };
  for (std::string name : {"a.md", "README", "README.txt", "b.MD", "notes.md.bak"}) put(root() / name, "x");
  // A directory with a file-like name shows that the filter applies to files alone: it appears in
  // every row, even for the empty glob that matches no file.
  stdfs::create_directories(root() / "dir.txt");
  // Matching is case-sensitive and anchored at the end without a star: "*.md" takes "a.md" but
  // neither "b.MD" nor "notes.md.bak".
  const Case cases[] = {
      {std::nullopt, {"README", "README.txt", "a.md", "b.MD", "dir.txt", "notes.md.bak"}},
      {"*", {"README", "README.txt", "a.md", "b.MD", "dir.txt", "notes.md.bak"}},
      {"*.md", {"a.md", "dir.txt"}},
      {"README*", {"README", "README.txt", "dir.txt"}},
      {"README", {"README", "dir.txt"}},
      {"", {"dir.txt"}},
      {"*E", {"README", "dir.txt"}},
      {"*.md.bak", {"dir.txt", "notes.md.bak"}},
      {"*.txt", {"README.txt", "dir.txt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed("", ListOpts{false, c.glob}), c.want) << c.glob.value_or("(none)");
  // Names with '*' never reach the filter in a listing; the rule itself still holds.
  EXPECT_TRUE(glob_matches("**", "a*"));  // only the first '*' is special
  EXPECT_FALSE(glob_matches("**", "ab"));
  // Here the final '*' accepts any ending and "a*" is compared literally, so "a*b" matches.
  EXPECT_TRUE(glob_matches("a**", "a*b"));
  // A '*' between other characters is no wildcard.
  EXPECT_FALSE(glob_matches("x*y", "xay"));
}

TEST_F(FsListTest, EntryLimitAtTheBoundary) {
  stdfs::create_directories(root() / "many");
  // Empty files keep the byte total at zero, so only the entry count can trip a limit.
  for (int i = 0; i < 5000; ++i) put(root() / "many" / ("f" + std::to_string(i)), "");
  auto ok = fs_list(state_, "many", ListOpts{});
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->entries.size(), 5000u);
  put(root() / "many/one-more", "");
  auto over = fs_list(state_, "many", ListOpts{});
  // Entry 5001 makes the whole listing fail; it is not cut to the first 5000.
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "limit exceeded: MAX_LIST_ENTRIES");
  EXPECT_EQ(over.error().code(), "LIMIT_EXCEEDED");
}

TEST_F(FsListTest, ByteLimitAtTheBoundary) {
  stdfs::create_directories(root() / "big");
  // The two sizes add up to exactly 4,194,304 bytes, which is still accepted; the single byte of
  // "c" then goes over. The limit is on the sum of file sizes, although a listing returns no
  // content.
  put(root() / "big/a", std::string(4'194'304 - 10, 'a'));
  put(root() / "big/b", std::string(10, 'b'));
  auto ok = fs_list(state_, "big", ListOpts{});
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  put(root() / "big/c", "c");
  auto over = fs_list(state_, "big", ListOpts{});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "limit exceeded: MAX_LIST_BYTES");
}

TEST_F(FsListTest, RecursiveLinkCycleEnds) {
  put(root() / "loop/file.txt", "x");
  // ".." is resolved from "loop", so the link leads back to the root and the walk can go round
  // again.
  stdfs::create_directory_symlink("..", root() / "loop/up");
  auto got = fs_list(state_, "", ListOpts{true, std::nullopt});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // A turn adds three entries (loop, its file and the link), so more than 100 means the cycle was
  // followed over 33 times before the path length ended it.
  EXPECT_GT(got->entries.size(), 100u);
  for (const auto& e : got->entries) EXPECT_LE(e.rel_path.size(), 1024u);
}

// A chain of folders deeper than a path may be long: each level is listed, in walk order,
// until the relative path would pass 1024 bytes; nothing below that is shown.
TEST_F(FsListTest, DeepChainIsListedUpToTheLongestPath) {
  // Eight characters plus a slash make depth n take 9n - 1 bytes: 1016 at depth 113 and 1025 at
  // depth 114, the first past 1024. The 120 levels created therefore reach beyond the limit.
  const std::string name = "dddddddd";
  stdfs::path deep = root();
  for (int depth = 0; depth < 120; ++depth) deep /= name;
  stdfs::create_directories(deep);
  put(root() / name / "top.txt", "x");

  auto got = fs_list(state_, "", ListOpts{true, std::nullopt});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  std::vector<std::string> want;
  std::string rel;
  for (int depth = 1; depth <= 113; ++depth) {
    rel += (depth > 1 ? "/" : "") + name;
    want.push_back(rel);
    // This puts "top.txt" at index 1 and the second-level folder at index 2, the pair exchanged
    // below if the system returned them the other way round.
    if (depth == 1) want.push_back(name + "/top.txt");
  }
  EXPECT_EQ(want.back().size(), 1016u);
  std::vector<std::string> paths;
  for (const auto& e : got->entries) paths.push_back(e.rel_path);
  // The walk lists a folder's entries in the system's order before it goes below them.
  if (paths.size() > 2 && paths[1] == name + "/" + name) std::swap(want[1], want[2]);
  EXPECT_EQ(paths, want);

  // Listed from inside the chain, the paths carry the same prefix and end at the same depth.
  auto inner = fs_list(state_, name + "/" + name, ListOpts{true, std::nullopt});
  ASSERT_TRUE(inner.has_value()) << inner.error().message();
  // The listing starts below depth 2, so it holds depths 3 to 113, which is 111 entries; "top.txt"
  // lies above it.
  EXPECT_EQ(inner->entries.size(), 111u);
  EXPECT_EQ(inner->entries.back().rel_path, want.back());
}

TEST_F(FsListTest, TargetMustBeADirectory) {
  put(root() / "f.txt", "x");
  // An existing file and an absent name give the same validation error, not an I/O error for the
  // absent one.
  for (std::string rel : {"f.txt", "missing"}) {
    auto got = fs_list(state_, rel, ListOpts{});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "validation error: list target is not a directory");
  }
}

TEST_F(FsListTest, UnreadableDirectoryIsAnIoError) {
  stdfs::create_directories(root() / "locked/inner");
  // The system refuses to open "locked", as it does a folder the user may not read.
  ReadSyscalls sys = ReadSyscalls::system();
  // The original function is copied into the capture before the member is overwritten, so other
  // folders still open normally and the lambda does not call itself. Unlike changed permission
  // bits, this refusal also holds when the tests run as root.
  sys.open_dir = [real = sys.open_dir](int dir_fd, std::span<const std::string> components)
      -> std::expected<kf_core::util::UniqueFd, int> {
    // back() on an empty span is undefined, so the emptiness test has to come first.
    if (!components.empty() && components.back() == "locked") return std::unexpected(EACCES);
    return real(dir_fd, components);
  };
  auto got = fs_list(state_, "", ListOpts{true, std::nullopt}, sys);
  // One folder that cannot be opened fails the entire recursive listing instead of being left out
  // of it.
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code(), "IO_ERROR");
  EXPECT_EQ(got.error().message(), "io error: Permission denied (os error 13)");
}

}  // namespace
}  // namespace kelpforge_app_lib::fs::testing
