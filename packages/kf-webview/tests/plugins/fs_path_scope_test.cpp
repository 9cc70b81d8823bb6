/*
 * Checks how a requested path is judged against allowed and denied folders before a file command
 * may use it. A path first passes a purely textual check, is then brought to its canonical form
 * with links followed, and only that form is compared with the entries. Entries come either from
 * permission values with variables such as $APPCONFIG or from a folder chosen directly. The tests
 * take these stages one by one and then together through check_path, using real folders and links
 * in a temporary directory. Refusals are compared by reason, so the order of the checks matters
 * too.
 */
#include "kf_webview/plugins/fs/path_scope.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <fstream>
#include <map>
#include "kf_test/temp_dir.hpp"

namespace kf_webview::plugins::fs {
namespace {

namespace stdfs = std::filesystem;

using kf_test::TempDir;

// The parent folder must exist already: a failed open is not reported here.
void touch(const stdfs::path& p) { std::ofstream(p) << "x"; }

TEST(FsPathScope, LexicalCheckRefusesRelativeParentSegmentsAndNul) {
  // "." components, doubled slashes and a trailing slash are dropped, whereas ".." is refused
  // instead of being folded away: behind a link, the parent on disk need not be the parent in the
  // text.
  EXPECT_EQ(checked_lexical_path("/a/./b//c/").value(), stdfs::path("/a/b/c"));
  EXPECT_EQ(checked_lexical_path("relative/x").error(), PathRefusal::NotAbsolute);
  EXPECT_EQ(checked_lexical_path("").error(), PathRefusal::NotAbsolute);
  EXPECT_EQ(checked_lexical_path("/a/../b").error(), PathRefusal::ParentSegment);
  EXPECT_EQ(checked_lexical_path("/a/..").error(), PathRefusal::ParentSegment);
  EXPECT_TRUE(checked_lexical_path("/a/..b/c.."));  // only a whole ".." component counts
  // The length is passed explicitly because a view built from the bare literal would end at the
  // NUL. The next path is relative as well, and NulByte must still win, so that check comes before
  // the one for an absolute path.
  EXPECT_EQ(checked_lexical_path(std::string_view("/a\0b", 4)).error(), PathRefusal::NulByte);
  EXPECT_EQ(checked_lexical_path(std::string_view("a\0b", 3)).error(), PathRefusal::NulByte);
}

TEST(FsPathScope, EntriesAdmitSelfChildrenOrDescendants) {
  // The three reaches do not include one another: Children and Descendants both leave out the
  // folder itself. Covering a folder with its whole tree therefore takes a Self entry and a
  // Descendants entry, as the deny list further down has.
  const PathEntry self{"/d", PathEntry::Reach::Self};
  const PathEntry children{"/d", PathEntry::Reach::Children};
  const PathEntry below{"/d", PathEntry::Reach::Descendants};
  EXPECT_TRUE(entry_admits(self, "/d"));
  EXPECT_FALSE(entry_admits(self, "/d/x"));
  EXPECT_TRUE(entry_admits(children, "/d/x"));
  EXPECT_FALSE(entry_admits(children, "/d/x/y"));
  EXPECT_FALSE(entry_admits(children, "/d"));
  EXPECT_TRUE(entry_admits(below, "/d/x/y"));
  EXPECT_FALSE(entry_admits(below, "/d"));
  EXPECT_FALSE(entry_admits(below, "/dx/y"));  // component-wise, not a text prefix
  EXPECT_FALSE(entry_admits(below, "/"));
}

TEST(FsPathScope, ScopeVariablesResolveToXdgFoldersOfTheIdentifier) {
  // One XDG variable is absolute and used; the other is relative and must be ignored, so data
  // falls back to .local/share below HOME. The transparent std::less<> allows find() with a
  // string_view.
  const std::map<std::string, std::string, std::less<>> env = {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/var/cache/u"},
                                                               {"XDG_DATA_HOME", "relative/ignored"}};
  const path::EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  const auto app = path::app_directories("ai.kelpforge.app", lookup);
  const auto user = path::user_directories(lookup);
  EXPECT_EQ(app.config, stdfs::path("/home/u/.config/ai.kelpforge.app"));
  EXPECT_EQ(app.data, stdfs::path("/home/u/.local/share/ai.kelpforge.app"));
  EXPECT_EQ(app.local_data, app.data);
  EXPECT_EQ(app.cache, stdfs::path("/var/cache/u/ai.kelpforge.app"));
  EXPECT_EQ(app.log, stdfs::path("/home/u/.local/state/ai.kelpforge.app"));

  const auto entries = path_entries_from(acl::PermissionValue::single("path", "$APPCONFIG/**"), app, user);
  // front() on an empty vector is undefined, so this has to stop the test. Only the first entry is
  // compared; the list may hold more.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front(), (PathEntry{"/home/u/.config/ai.kelpforge.app", PathEntry::Reach::Descendants}));
  EXPECT_EQ(path_entries_from(acl::PermissionValue::single("path", "$APPLOG"), app, user).front(),
            (PathEntry{"/home/u/.local/state/ai.kelpforge.app", PathEntry::Reach::Self}));
  // An unknown variable, a ".." segment and a value under a key other than "path" each give no
  // entries, so such a value grants nothing.
  EXPECT_TRUE(path_entries_from(acl::PermissionValue::single("path", "$NOPE/**"), app, user).empty());
  EXPECT_TRUE(path_entries_from(acl::PermissionValue::single("path", "$APPDATA/../x"), app, user).empty());
  EXPECT_TRUE(path_entries_from(acl::PermissionValue::single("url", "$APPDATA"), app, user).empty());

  // Without a usable home nothing resolves; an identifier that is not a plain name neither.
  const path::EnvLookup empty = [](std::string_view) { return std::optional<std::string>(); };
  EXPECT_FALSE(path::app_directories("ai.kelpforge.app", empty).config);
  EXPECT_FALSE(path::app_directories("../x", lookup).config);
}

TEST(FsPathScope, AllowsOnlyInsideAndDenyBeatsAllow) {
  TempDir tmp;
  const auto root = tmp.path() / "ws";
  stdfs::create_directories(root / "sub");
  touch(root / "sub" / "a.txt");
  const auto allow = folder_entries(root, true);
  const std::vector<PathEntry> deny{{root / "sub" / "secret", PathEntry::Reach::Self},
                                    {root / "sub" / "secret", PathEntry::Reach::Descendants}};
  // The result is the canonical path, so this equality needs a temporary directory that is not
  // itself reached through a link.
  EXPECT_EQ(check_path((root / "sub" / "a.txt").string(), allow, {}).value(), root / "sub" / "a.txt");
  EXPECT_TRUE(check_path(root.string(), allow, {}));
  EXPECT_TRUE(check_path((root / "new" / "deep.txt").string(), allow, {}));  // need not exist
  EXPECT_EQ(check_path(tmp.path().string(), allow, {}).error(), PathRefusal::OutsideScope);
  // operator/ keeps the ".." components, so the text really is ws/sub/../../x, which would end up
  // beside ws. The reason must be ParentSegment, not OutsideScope: the text is refused before the
  // scope is consulted.
  EXPECT_EQ(check_path((root / "sub" / ".." / ".." / "x").string(), allow, {}).error(), PathRefusal::ParentSegment);
  EXPECT_EQ(check_path("sub/a.txt", allow, {}).error(), PathRefusal::NotAbsolute);
  // The allow list covers these paths too, but a matching deny entry wins. The caller gets the
  // same reason as for a path that nothing allows.
  EXPECT_EQ(check_path((root / "sub" / "secret" / "k").string(), allow, deny).error(), PathRefusal::OutsideScope);
  EXPECT_EQ(check_path((root / "sub" / "secret").string(), allow, deny).error(), PathRefusal::OutsideScope);

  // Without recursion the reach ends one level down: sub is admitted, sub/a.txt is not.
  const auto flat = folder_entries(root, false);
  EXPECT_TRUE(check_path((root / "sub").string(), flat, {}));
  EXPECT_FALSE(check_path((root / "sub" / "a.txt").string(), flat, {}));
}

TEST(FsPathScope, SymlinkOutOfTheAllowedFolderIsRefused) {
  TempDir tmp;
  const auto root = tmp.path() / "ws";
  const auto outside = tmp.path() / "outside";
  stdfs::create_directories(root);
  stdfs::create_directories(outside);
  touch(outside / "secret.txt");
  stdfs::create_directory_symlink(outside, root / "escape");
  stdfs::create_symlink(outside / "secret.txt", root / "file-link");
  stdfs::create_symlink(outside / "not-yet", root / "dangling");
  const auto allow = folder_entries(root, true);

  // By their text these paths lie inside root; they fail because the comparison uses the place the
  // link leads to. new.txt does not exist, yet its existing part already resolves to outside.
  EXPECT_EQ(check_path((root / "escape" / "secret.txt").string(), allow, {}).error(), PathRefusal::OutsideScope);
  EXPECT_EQ(check_path((root / "escape" / "new.txt").string(), allow, {}).error(), PathRefusal::OutsideScope);
  EXPECT_EQ(check_path((root / "file-link").string(), allow, {}).error(), PathRefusal::OutsideScope);
  // A dangling link could be created through: it has no canonical form.
  EXPECT_EQ(check_path((root / "dangling").string(), allow, {}).error(), PathRefusal::NoCanonical);
  EXPECT_EQ(check_path((root / "dangling" / "x").string(), allow, {}).error(), PathRefusal::NoCanonical);

  // A link that stays inside is fine, and the canonical form is what gets opened.
  stdfs::create_directories(root / "real");
  stdfs::create_directory_symlink(root / "real", root / "alias");
  // f does not exist: alias is resolved to real and the missing name is appended.
  EXPECT_EQ(check_path((root / "alias" / "f").string(), allow, {}).value(), root / "real" / "f");
}

// The canonical form of an existing path is what realpath(3) gives, whatever links (absolute,
// relative, with "." and "..", chained) lead there; a missing rest is appended as it stands.
TEST(FsPathScope, CanonicalFormFollowsLinksAsRealpathDoes) {
  TempDir tmp;
  const auto root = tmp.path() / "t";
  stdfs::create_directories(root / "a" / "b" / "c");
  touch(root / "a" / "b" / "c" / "f");
  // A relative target counts from the folder that holds the link: "rel" leads to t/a/b, and "up",
  // which sits in a/b, climbs to t and comes down again to t/a/b/c.
  stdfs::create_directory_symlink("a/b", root / "rel");
  stdfs::create_directory_symlink("../../a/b/c", root / "a" / "b" / "up");
  stdfs::create_directory_symlink(root / "a", root / "abs");
  // chain1 is made before its target exists, which symlinks permit. It leads through chain2 and
  // ./a/./b/.. to t/a, so chain1/b/c is t/a/b/c.
  stdfs::create_directory_symlink("chain2", root / "chain1");
  stdfs::create_directory_symlink("./a/./b/..", root / "chain2");
  stdfs::create_symlink("c/f", root / "a" / "b" / "to-file");
  const auto real = [](const stdfs::path& p) {
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
    return r ? stdfs::path(r.get()) : stdfs::path("<none>");
  };
  // Joining root with "/" gives just "/", since an absolute right-hand side replaces the left;
  // this covers the file-system root.
  for (const char* rel : {"rel/c/f", "a/b/up/f", "abs/b", "chain1/b/c", "rel", "a/b/up", "rel/to-file", "abs/b/up/f", "/"}) {
    const auto p = root / rel;
    EXPECT_EQ(canonical_form(p).value(), real(p)) << rel;
  }
  EXPECT_EQ(canonical_form(root / "rel" / "new" / "x").value(), root / "a" / "b" / "new" / "x");
  // f is a regular file, so nothing can exist below it, but the rest is still appended as for a
  // missing name.
  EXPECT_EQ(canonical_form(root / "a" / "b" / "c" / "f" / "x").value(), root / "a" / "b" / "c" / "f" / "x");

  // A missing rest is accepted in the requested path but not in a link's target. Loops, "half"
  // (its target passes a missing folder) and "past-file" (its target runs through a regular file)
  // have no canonical form, with or without a further component.
  stdfs::create_symlink("loop2", root / "loop1");
  stdfs::create_symlink("loop1", root / "loop2");
  stdfs::create_symlink("a/missing/deeper", root / "half");
  stdfs::create_symlink("c/f/x", root / "a" / "b" / "past-file");
  for (const char* rel : {"loop1", "loop1/x", "half", "half/x", "a/b/past-file"}) {
    EXPECT_EQ(canonical_form(root / rel).error(), PathRefusal::NoCanonical) << rel;
  }
}

TEST(FsPathScope, AllowedFolderThatIsItselfALinkAdmitsItsTarget) {
  TempDir tmp;
  stdfs::create_directories(tmp.path() / "real-config");
  stdfs::create_directory_symlink(tmp.path() / "real-config", tmp.path() / "config");
  // The entries are made from the link's own path, while a checked path such as config/x.json
  // resolves to real-config/x.json. They must therefore cover the target, or a linked config
  // folder would refuse its own files.
  const auto allow = folder_entries(tmp.path() / "config", true);
  EXPECT_TRUE(check_path((tmp.path() / "config" / "x.json").string(), allow, {}));
  EXPECT_FALSE(check_path((tmp.path() / "elsewhere" / "x.json").string(), allow, {}));
}

TEST(FsPathScope, GlobCharactersInTheFolderNameAreLiteral) {
  TempDir tmp;
  const auto weird = tmp.path() / "we*rd[1]";
  stdfs::create_directories(weird);
  // Neighbours that a pattern reading would admit: weXrd1 matches we*rd[1] as a full glob, and
  // we-rd[1] matches if only the star is special. werd1, where the star would match nothing, is
  // never created, as the check does not need it to exist.
  stdfs::create_directories(tmp.path() / "weXrd1");
  stdfs::create_directories(tmp.path() / "we-rd[1]");
  const auto allow = folder_entries(weird, true);
  EXPECT_TRUE(check_path((weird / "f").string(), allow, {}));
  EXPECT_FALSE(check_path((tmp.path() / "weXrd1" / "f").string(), allow, {}));
  EXPECT_FALSE(check_path((tmp.path() / "we-rd[1]" / "f").string(), allow, {}));
  EXPECT_FALSE(check_path((tmp.path() / "werd1" / "f").string(), allow, {}));
}

}  // namespace
}  // namespace kf_webview::plugins::fs
