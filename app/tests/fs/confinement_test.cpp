/*
 * Checks that the file commands never reach past the bound root, whichever way a relative path
 * tries to leave it. The fixture sets up links that lead outside, dangle or stay inside, and the
 * tests then send those paths through stat, read, watch, write and list. Refusals are compared by
 * failure reason, while the outside folders are compared by names and content afterwards. The last
 * test repeats the calls while a second thread swaps a real directory with a link, sharing only
 * two atomics and a directory descriptor with it.
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "fs_fixture.hpp"

namespace kelpforge_app_lib::fs::testing {
namespace {

class FsConfinementTest : public Workspace {
 protected:
  void SetUp() override {
    bind();
    put(root() / "docs/readme.md", "inside");
    put(outside() / "secret.txt", "secret");
    stdfs::create_directory_symlink(outside(), root() / "out_dir");
    stdfs::create_symlink(outside() / "secret.txt", root() / "out_file");
    // The target is relative, so it is looked up beside the link, where no such entry is ever
    // made; resolving it fails with ENOENT.
    stdfs::create_symlink("nowhere", root() / "dangling");
    stdfs::create_directory_symlink("docs", root() / "docs_link");
    // "PROJ" differs from the root's name only in letter case: another directory here.
    stdfs::create_directories(base_ / "PROJ");
    put(base_ / "PROJ/secret.txt", "sibling");
    stdfs::create_directory_symlink(base_ / "PROJ", root() / "case_sibling");
  }

  // Names and contents are both compared because each catches a different leak: a created file
  // such as "new.txt" changes the name list, while an overwritten one changes only the content.
  void expect_outside_untouched() {
    EXPECT_EQ(names_in(outside()), (std::vector<std::string>{"secret.txt"}));
    EXPECT_EQ(get(outside() / "secret.txt"), "secret");
    EXPECT_EQ(names_in(base_ / "PROJ"), (std::vector<std::string>{"secret.txt"}));
    EXPECT_EQ(get(base_ / "PROJ/secret.txt"), "sibling");
  }
};

TEST_F(FsConfinementTest, RelativePathsAgainstTheirFailureReason) {
  struct Case {
    std::string rel;
    std::string_view reason;
  };
  // Several reasons cover more than their name says: "notes(1).txt" has no dot segment yet counts
  // as traversal, and a newline is reported as null_byte. The embedded NUL needs the explicit
  // length 6, since a plain literal would end at "docs".
  const Case cases[] = {
      {"", "traversal"},
      {"../outside/secret.txt", "traversal"},
      {"docs/../../outside", "traversal"},
      {"notes(1).txt", "traversal"},
      {"/etc/passwd", "absolute_path"},
      {"C:x", "drive_or_unc"},
      {"//srv/share", "drive_or_unc"},
      {"a:b", "drive_or_unc"},
      {"docs\\readme.md", "backslash"},
      {std::string("docs\0x", 6), "null_byte"},
      {"docs\n", "null_byte"},
      {"%2e%2e/outside", "double_encode"},
      {"docs\uFF0Freadme.md", "nfkc_fold"},
      {"\u2025/outside", "nfkc_fold"},
      {"nul.txt", "reserved_name"},
      {"out_dir/secret.txt", "symlink_escape"},
      {"out_file", "symlink_escape"},
      {"case_sibling/secret.txt", "symlink_escape"},
      {"dangling", "canonicalize_error"},
  };
  for (const auto& c : cases) {
    auto got = fs_stat(state_, c.rel);
    // This must stop the test on success, because calling error() on an expected that holds a
    // value is undefined.
    ASSERT_FALSE(got.has_value()) << c.rel;
    EXPECT_EQ(got.error().code(), "CONFINEMENT_VIOLATION") << c.rel;
    EXPECT_EQ(got.error().failure_reason(), c.reason) << c.rel << ": " << got.error().message();
  }
  // The message names the segment where resolving failed, not the whole path: for
  // "out_dir/secret.txt" that is `out_dir`. Only the canonicalize error carries an errno name in
  // brackets here.
  EXPECT_EQ(fs_stat(state_, "dangling").error().message(),
            "confinement violation: path confinement violation: canonicalize_error (at segment `dangling`) [ENOENT]");
  EXPECT_EQ(fs_stat(state_, "out_dir/secret.txt").error().message(),
            "confinement violation: path confinement violation: symlink_escape (at segment `out_dir`)");
}

TEST_F(FsConfinementTest, LinksToOutsideAreRefusedByEveryCommand) {
  // "out_dir/new.txt" does not exist, so its refusal has to come from the directory link above it
  // rather than from the file.
  for (std::string rel : {"out_dir/secret.txt", "out_file", "case_sibling/secret.txt", "out_dir/new.txt"}) {
    EXPECT_EQ(fs_stat(state_, rel).error().failure_reason(), "symlink_escape") << rel;
    EXPECT_EQ(fs_read_range(state_, rel, ReadRange{}).error().failure_reason(), "symlink_escape") << rel;
    EXPECT_EQ(fs_watch(state_, rel, false).error().failure_reason(), "symlink_escape") << rel;
    // Offset, length and digest all fit the real content "secret", so a failed precondition cannot
    // hide a missing confinement check.
    EXPECT_EQ(write(rel, 0, 6, "owned!", sha256_hex("secret")).error().failure_reason(), "symlink_escape") << rel;
    EXPECT_EQ(write(rel, 0, 0, "new", kEmptySha256).error().failure_reason(), "symlink_escape") << rel;
  }
  EXPECT_EQ(fs_list(state_, "out_dir", ListOpts{}).error().failure_reason(), "symlink_escape");
  EXPECT_EQ(fs_list(state_, "case_sibling", ListOpts{}).error().failure_reason(), "symlink_escape");

  // A listing leaves out links that lead outside and dangling links.
  auto listed = fs_list(state_, "", ListOpts{true, std::nullopt});
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> paths;
  for (const auto& e : listed->entries) paths.push_back(e.rel_path);
  std::sort(paths.begin(), paths.end());
  // The inside link is walked like a directory, so the same readme appears twice, once under each
  // name.
  EXPECT_EQ(paths, (std::vector<std::string>{"docs", "docs/readme.md", "docs_link", "docs_link/readme.md"}));
  expect_outside_untouched();
}

TEST_F(FsConfinementTest, LinksInsideTheRootAreFollowed) {
  auto read = fs_read_range(state_, "docs_link/readme.md", ReadRange{});
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->bytes_base64, b64("inside"));
  // Offset 6 with old length 0 appends to the six bytes of "inside"; the digest is that of the
  // whole file before the write.
  auto written = write("docs_link/readme.md", 6, 0, "!", sha256_hex("inside"));
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(get(root() / "docs/readme.md"), "inside!");
  EXPECT_TRUE(stdfs::is_symlink(root() / "docs_link"));

  // A link to a file inside the root: the file is rewritten, the link stays.
  stdfs::create_symlink("docs/readme.md", root() / "readme_link");
  ASSERT_TRUE(write("readme_link", 0, 7, "new", sha256_hex("inside!")).has_value());
  // Replacing the name itself, for instance by renaming a new file over it, would turn the link
  // into a regular file and fail here.
  EXPECT_TRUE(stdfs::is_symlink(root() / "readme_link"));
  EXPECT_EQ(get(root() / "docs/readme.md"), "new");
}

// One thread keeps swapping a directory inside the root with a link to the outside
// (atomically, both ways), while writes, reads and listings go through that directory.
// Whatever the interleaving, nothing may be written, created or read outside.
TEST_F(FsConfinementTest, RacingDirectoryAndLinkSwapWritesNothingOutside) {
  // Both names must exist before the thread starts, as RENAME_EXCHANGE fails when either is
  // missing.
  stdfs::create_directories(root() / "work");
  stdfs::create_directory_symlink(outside(), root() / "swap");
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  int root_fd = ::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Checked before the thread exists: leaving the test early with a joinable std::thread would
  // terminate the process.
  ASSERT_GE(root_fd, 0);
  std::thread swapper([&] {
    while (!stop.load()) {
      if (::renameat2(root_fd, "work", root_fd, "swap", RENAME_EXCHANGE) == 0) swaps.fetch_add(1);
    }
  });

  int written = 0;
  for (int i = 0; i < 400; ++i) {
    // Eight names over 400 rounds bring each one back 50 times, so writes meet both absent and
    // existing files.
    std::string rel = "work/f" + std::to_string(i % 8) + ".txt";
    std::string current = get(root() / rel);  // may read through the link: only for the digest guess
    auto ok = write(rel, 0, current.size(), "payload " + std::to_string(i), sha256_hex(current));
    // A refused write is an acceptable outcome, since the swap may fall between the digest guess
    // and the write.
    if (ok) ++written;
    (void)fs_read_range(state_, rel, ReadRange{});
    (void)fs_list(state_, "work", ListOpts{true, std::nullopt});
    (void)fs_stat(state_, rel);
  }
  stop.store(true);
  // The thread uses root_fd by reference, so it has to end before the descriptor is closed.
  swapper.join();
  ::close(root_fd);
  // Without one successful swap there was no race, and the checks below would pass without proving
  // anything.
  EXPECT_GT(swaps.load(), 0);
  // Put the directory back where it belongs if the last swap left the link in its place.
  if (stdfs::is_symlink(root() / "work")) ::renameat2(AT_FDCWD, (root() / "work").c_str(), AT_FDCWD, (root() / "swap").c_str(), RENAME_EXCHANGE);
  expect_outside_untouched();
  std::cout << "writes that landed inside: " << written << "\n";
}

}  // namespace
}  // namespace kelpforge_app_lib::fs::testing
