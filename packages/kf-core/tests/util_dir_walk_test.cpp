// The descriptor walk over a real temporary tree.

#include "kf_core/util/dir_walk.hpp"
#include "kf_core/util/dir_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "kf_test/temp_dir.hpp"

namespace kf_core::util {
namespace {

namespace fs = std::filesystem;

// O_DIRECTORY makes the open fail for anything but a folder. Callers own the descriptor and should
// test it before walking from it.
UniqueFd open_root(const fs::path& dir) { return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// Walks component by component from an open root. Links are refused wherever they lead, so the
// tree holds one with an absolute target and one that stays inside the tree.
TEST(DirWalk, OpensRealFoldersAndStopsAtEveryLink) {
  kf_test::TempDir tmp("kf-dir-walk");
  tmp.write("a/b/file.txt", "x");
  tmp.write("elsewhere/file.txt", "y");
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "a" / "link");
  // The target is relative to the link's own folder and so names a/b, a real folder the walk may
  // enter directly; through the link it is refused all the same.
  fs::create_directory_symlink("b", tmp.path() / "a" / "relative");
  const UniqueFd root = open_root(tmp.path());
  ASSERT_TRUE(root);

  struct Case {
    std::vector<std::string> components;
    int error;  // 0: the walk arrives
  };
  // An empty chain is valid and arrives at the root itself. A plain file as the last component
  // fails with ENOTDIR, the same error as a link.
  const std::vector<Case> cases = {
      {{}, 0},
      {{"a"}, 0},
      {{"a", "b"}, 0},
      {{"a", "link"}, ENOTDIR},  // a link is never a directory here
      {{"a", "relative"}, ENOTDIR},
      {{"a", "missing", "b"}, ENOENT},
      {{"a", "b", "file.txt"}, ENOTDIR},
  };
  for (const auto& c : cases) {
    auto dir = open_dir_chain(root.get(), c.components);
    EXPECT_EQ(dir ? 0 : dir.error(), c.error) << c.components.size();
  }

  // As the last component a link is described itself, not followed; in the middle of the chain, as
  // below, it ends the lookup with ENOTDIR.
  auto link = stat_no_follow(root.get(), std::vector<std::string>{"a", "link"});
  ASSERT_TRUE(link);
  EXPECT_TRUE(S_ISLNK(link->st_mode));
  auto through = stat_no_follow(root.get(), std::vector<std::string>{"a", "link", "file.txt"});
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error(), ENOTDIR);
}

TEST(DirWalk, MakesMissingFoldersButNeverThroughALink) {
  kf_test::TempDir tmp("kf-dir-walk");
  tmp.write("elsewhere/keep", "");
  fs::create_directories(tmp.path() / "a");
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "a" / "link");
  const UniqueFd root = open_root(tmp.path());

  // "a" exists already and is entered; the two folders below it are created.
  auto made = make_dir_chain(root.get(), std::vector<std::string>{"a", "new", "deeper"});
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "new" / "deeper"));

  auto refused = make_dir_chain(root.get(), std::vector<std::string>{"a", "link", "planted"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ENOTDIR);
  // Looks at the link's target, where the folder would have appeared had the walk followed the
  // link.
  EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere" / "planted"));
}

}  // namespace
}  // namespace kf_core::util

namespace kf_core::util {
namespace {

// Covers a full listing, the behaviour after its end, and a descriptor that is open but not on a
// folder.
TEST(DirStream, ListsEveryEntryButTheDotsAndRefusesWhatIsNoFolder) {
  kf_test::TempDir tmp("kf-dir-stream");
  tmp.write("a.txt", "a");
  tmp.write("sub/b.txt", "b");
  std::filesystem::create_symlink("a.txt", tmp.path() / "link");

  auto stream = DirStream::open(UniqueFd(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  ASSERT_TRUE(stream.has_value());
  std::vector<std::string> names;
  // The result has two layers, and the loop ends when either is empty, hence the double
  // dereference for the name. Each name is copied into a string of its own before the next call.
  for (auto name = stream->next(); name && *name; name = stream->next()) names.emplace_back(**name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "link", "sub"}));
  EXPECT_EQ(stream->next(), std::nullopt);  // stays at the end

  // Opened without O_DIRECTORY on purpose: the open succeeds, so the refusal comes from
  // DirStream::open.
  auto file = DirStream::open(UniqueFd(::open((tmp.path() / "a.txt").c_str(), O_RDONLY | O_CLOEXEC)));
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), ENOTDIR);
}

}  // namespace
}  // namespace kf_core::util
