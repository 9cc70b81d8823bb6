/*
 * Runs confined_resolve, canonical_root_string and the component helpers mostly against a real
 * directory tree with links leading inside and outside a root. A scripted probe supplies the
 * answers that a real tree would not give. Expected violations are compared by kind, segment and
 * detail, so these tests also fix which component gets the blame.
 */
#include <gtest/gtest.h>

#include <map>

#include "kf_core/util/ascii.hpp"
#include "kf_path/components.hpp"
#include "kf_path/confine.hpp"
#include "kf_test/temp_dir.hpp"

namespace kf_path {
namespace {

namespace fs = std::filesystem;
using kf_test::TempDir;

// Builds a new tree for each test: "root" is the confinement root, while "outside" and "ROOT" are
// its siblings and must stay out of reach. Results are compared with root() as plain paths, which
// works only while the temporary directory's own path contains no links.
class ConfinedResolve : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "root/real/sub");
    fs::create_directories(dir_ / "outside");
    // Needs a case-sensitive file system. On any other, this would be "root" itself and the
    // case_sibling link would lead back inside.
    fs::create_directories(dir_ / "ROOT");
    dir_.write("root/real/file.txt", "in");
    dir_.write("outside/secret.txt", "out");
    dir_.write("ROOT/secret.txt", "case sibling");
    fs::create_directory_symlink(dir_ / "outside", root() / "out_dir");
    fs::create_symlink(dir_ / "outside/secret.txt", root() / "out_file");
    // A relative target is taken from the directory that holds the link, so this leads from root
    // to its sibling "outside".
    fs::create_directory_symlink("../outside", root() / "out_rel");
    fs::create_directory_symlink(dir_ / "ROOT", root() / "case_sibling");
    // If the temporary directory lies under /tmp, this link leads to an ancestor of the root,
    // which is an escape too.
    fs::create_directory_symlink("/tmp", root() / "tmp");
    fs::create_directory_symlink("real", root() / "in_dir");
    fs::create_symlink("real/file.txt", root() / "in_file");
    fs::create_directory_symlink(".", root() / "self");
    // Creating a link does not check its target, so this succeeds although "nowhere" does not
    // exist.
    fs::create_symlink("nowhere", root() / "dangling");
  }

  fs::path root() const { return dir_ / "root"; }
  auto resolve(std::string_view rel) const { return confined_resolve(os_fs_probe(), root(), rel); }

  TempDir dir_;
};

TEST_F(ConfinedResolve, FollowsLinksInsideTheRoot) {
  struct Case {
    std::string_view rel;
    std::string want;  // relative to the root
  };
  // "new/deeper.txt" and "a/b/c" do not exist. Resolution succeeds all the same: the existing part
  // is resolved and the missing rest is appended as given.
  const Case cases[] = {
      {"real/file.txt", "real/file.txt"},
      {"in_dir/file.txt", "real/file.txt"},
      {"in_file", "real/file.txt"},
      {"in_dir/sub/new/deeper.txt", "real/sub/new/deeper.txt"},
      {"a/b/c", "a/b/c"},
      {"self/self/real", "real"},
  };
  for (const auto& c : cases) {
    auto got = resolve(c.rel);
    ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error().message();
    EXPECT_EQ(*got, root() / c.want) << c.rel;
  }
  // Kept out of the table because joining root() with an empty string adds a trailing slash, and
  // the path would then compare unequal to root().
  auto self = resolve("self");
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(*self, root());
}

TEST_F(ConfinedResolve, RefusesLinksThatLeaveTheRoot) {
  struct Case {
    std::string_view rel;
    std::string segment;
    ViolationKind kind;
    std::optional<std::string> detail;
  };
  // The segment is the link that leaves the root, not the whole path or its last part. Rows with
  // ".." expect Traversal even where a link follows, because the text of the path is refused
  // before links matter.
  const Case cases[] = {
      {"out_dir", "out_dir", ViolationKind::SymlinkEscape, std::nullopt},
      {"out_dir/secret.txt", "out_dir", ViolationKind::SymlinkEscape, std::nullopt},
      {"out_file", "out_file", ViolationKind::SymlinkEscape, std::nullopt},
      {"out_rel/secret.txt", "out_rel", ViolationKind::SymlinkEscape, std::nullopt},
      {"real/../out_dir", "", ViolationKind::Traversal, std::nullopt},
      {"tmp", "tmp", ViolationKind::SymlinkEscape, std::nullopt},
      // "ROOT" differs from "root" only in letter case, and on this file system it is
      // another directory.
      {"case_sibling/secret.txt", "case_sibling", ViolationKind::SymlinkEscape, std::nullopt},
      {"dangling", "dangling", ViolationKind::CanonicalizeError, "ENOENT"},
      {"in_dir/../dangling", "", ViolationKind::Traversal, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = resolve(c.rel);
    ASSERT_FALSE(got.has_value()) << c.rel;
    EXPECT_EQ(got.error().kind, c.kind) << c.rel << ": " << got.error().message();
    // Traversal rows hold an empty string only to fill the field, so it is not compared.
    if (c.kind != ViolationKind::Traversal) {
      EXPECT_EQ(got.error().segment, c.segment) << c.rel;
    }
    EXPECT_EQ(got.error().detail, c.detail) << c.rel;
  }
}

// Trouble with the root itself is reported under the segment "<root>", with the reason in the
// detail, so it can be told apart from a fault in the relative path.
TEST_F(ConfinedResolve, RootFailures) {
  auto missing = confined_resolve(os_fs_probe(), dir_ / "gone", "a");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), (ConfinementViolation{"<root>", "ENOENT", ViolationKind::CanonicalizeError}));

  auto file_root = confined_resolve(os_fs_probe(), root() / "real/file.txt", "a");
  ASSERT_FALSE(file_root.has_value());
  EXPECT_EQ(file_root.error(), (ConfinementViolation{"<root>", "root_not_dir", ViolationKind::CanonicalizeError}));

  // The explicit length of 6 keeps the NUL and the 'x'. Without it the string would end after
  // "/tmp", which is a usable directory.
  auto nul_root = confined_resolve(os_fs_probe(), fs::path(std::string("/tmp\0x", 6)), "a");
  ASSERT_FALSE(nul_root.has_value());
  EXPECT_EQ(nul_root.error().detail, "InvalidInput");

  // The relative path is checked before the root is looked at.
  auto bad_rel = confined_resolve(os_fs_probe(), dir_ / "gone", "../a");
  ASSERT_FALSE(bad_rel.has_value());
  EXPECT_EQ(bad_rel.error().kind, ViolationKind::Traversal);
}

// A root that has become a link is followed at the time of the call, and confinement then applies
// to the place it leads to. That is why a file in "outside" is a valid result here.
TEST_F(ConfinedResolve, RootReplacedByALinkIsResolvedAfresh) {
  // The old directory has to move away first, since a link cannot be created under a name that is
  // taken.
  fs::rename(root(), dir_ / "moved");
  fs::create_directory_symlink(dir_ / "outside", root());
  auto got = resolve("secret.txt");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, dir_ / "outside/secret.txt");
}

// A probe whose answers the real file system would not give: a relative canonical root,
// and a plain component that canonicalizes outside the root.
class ScriptedProbe final : public FsProbe {
 public:
  // Maps a queried path to its canonical answer. A path without an entry does not exist and
  // canonicalizes to ENOENT, so a test lists just the paths it needs.
  std::map<fs::path, fs::path> canonical;
  std::expected<fs::path, std::string> canonicalize(const fs::path& p) const override {
    auto it = canonical.find(p);
    if (it == canonical.end()) return std::unexpected(std::string("ENOENT"));
    return it->second;
  }
  bool exists(const fs::path& p) const override { return canonical.contains(p); }
  // With no links reported, a component that lands elsewhere has to come out as OutsideRoot and
  // not as SymlinkEscape.
  bool is_symlink(const fs::path&) const override { return false; }
  bool is_dir(const fs::path&) const override { return true; }
};

TEST(ConfinedResolveProbe, NonAbsoluteRootAndComponentOutside) {
  ScriptedProbe probe;
  probe.canonical["r"] = "relative/root";
  auto rel = confined_resolve(probe, "r", "a");
  ASSERT_FALSE(rel.has_value());
  EXPECT_EQ(rel.error(), (ConfinementViolation{"<root>", "non_absolute_root", ViolationKind::CanonicalizeError}));
  auto rel_string = canonical_root_string(probe, "r");
  ASSERT_FALSE(rel_string.has_value());
  EXPECT_EQ(rel_string.error().detail, "non_absolute_root");

  probe.canonical["/r"] = "/r";
  // For "a/b" the first component already canonicalizes to "/elsewhere/a", so the violation names
  // "a" although "b" has no entry at all.
  probe.canonical["/r/a"] = "/elsewhere/a";
  auto outside = confined_resolve(probe, "/r", "a/b");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), (ConfinementViolation{"a", std::nullopt, ViolationKind::OutsideRoot}));
}

TEST(CanonicalRootString, JoinsComponentsLowerCased) {
  EXPECT_EQ(canonical_root_string(os_fs_probe(), "/").value(), "/");
  TempDir dir;
  fs::create_directories(dir / "Data/Proj");
  auto got = canonical_root_string(os_fs_probe(), dir / "Data/./Proj/");
  ASSERT_TRUE(got.has_value());
  // The root "/" counts as a component of its own and is joined with another '/', so a result such
  // as "//tmp/x/data/proj" begins with two slashes. The "." and the trailing slash of the input
  // are gone.
  const std::string want = kf_core::util::ascii_lower("/" + dir.path().string() + "/data/proj");
  EXPECT_EQ(*got, want);
  auto missing = canonical_root_string(os_fs_probe(), dir / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), (ConfinementViolation{"<root>", "ENOENT", ViolationKind::CanonicalizeError}));
}

TEST(Components, NormalizedAndDescendant) {
  // Repeated and trailing slashes vanish and the root stays as its own entry. As the next case
  // shows, "." and ".." are kept and not resolved.
  EXPECT_EQ(normalized_components("/a//b/"), (std::vector<std::string>{"/", "a", "b"}));
  EXPECT_EQ(normalized_components("a/./../b"), (std::vector<std::string>{"a", ".", "..", "b"}));
  EXPECT_EQ(normalized_components("/x\xff"), (std::vector<std::string>{"/", "x\uFFFD"}));
  // A truncated sequence is one U+FFFD, not one per byte.
  EXPECT_EQ(normalized_components("/x\xf0\x9f\x98/y"), (std::vector<std::string>{"/", "x\uFFFD", "y"}));
  // The candidate comes first and the ancestor second. The comparison goes component by component,
  // so "/a/bc" is not below "/a/b" although the string is a prefix, and letter case counts.
  EXPECT_TRUE(is_descendant_or_equal("/a/b", "/a/b"));
  EXPECT_TRUE(is_descendant_or_equal("/a/b/c", "/a//b/"));
  EXPECT_FALSE(is_descendant_or_equal("/a", "/a/b"));
  EXPECT_FALSE(is_descendant_or_equal("/a/bc", "/a/b"));
  EXPECT_FALSE(is_descendant_or_equal("/A/b", "/a/b"));
  // Two different invalid names are not the same directory.
  EXPECT_FALSE(is_descendant_or_equal("/a/\xfe/x", "/a/\xff"));
}

}  // namespace
}  // namespace kf_path
