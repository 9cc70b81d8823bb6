/*
 * Checks that a write either replaces the target whole or leaves it as it was, with no temporary
 * file left over. Most tests call write_file_atomically, which returns a result saying whether the
 * file was placed, or an error naming the step and errno. Two tests drive AtomicFileWriter by hand
 * to stop between finish and commit. Failures are produced by swapping single entries in the table
 * of system calls that the options carry, so the rest of the write runs for real.
 */
#include "kf_core/util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kf_test/temp_dir.hpp"

namespace kf_core::util {
namespace {

namespace fs = std::filesystem;
using Step = AtomicWriteError::Step;

// Gives each test a fresh folder and an open descriptor on it, plus helpers that look at the
// result through ordinary file calls rather than the code under test. dir_ is declared after tmp_
// and so is destroyed first, before the folder object.
class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = UniqueFd(::open(tmp_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_);
  }

  // A file that cannot be opened reads as an empty string, so a comparison with non-empty text
  // also proves that the file exists.
  std::string get(const std::string& name) const {
    std::ifstream in(tmp_.path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Sorted because directory order is unspecified; temporary files show up here too, which is how
  // leftovers are noticed.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(tmp_.path())) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  mode_t mode_of(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::stat((tmp_.path() / name).c_str(), &st), 0);
    // Keeps the permission, set-id and sticky bits and drops the file type, so the value compares
    // directly with an octal mode.
    return st.st_mode & 07777;
  }

  kf_test::TempDir tmp_{"kf-atomic-file"};
  UniqueFd dir_;
};

TEST_F(AtomicFileTest, ReplacesTheFileWhole) {
  // Longer than the replacement, so writing over it in place without truncating would leave a
  // visible tail.
  tmp_.write("a.txt", "old content that is longer");
  auto done = write_file_atomically(dir_.get(), "a.txt", std::string_view("new"));
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->placed);
  EXPECT_EQ(done->folder_sync_error, 0);
  EXPECT_EQ(get("a.txt"), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.txt"}));

  // The path form: a file in a folder given by path, created when missing.
  auto by_path = write_file_atomically(tmp_.path() / "b.bin", std::string_view("bytes"));
  ASSERT_TRUE(by_path.has_value());
  EXPECT_EQ(get("b.bin"), "bytes");
  // Only the file may be missing, not its folder: "none" is not created, and the write stops at
  // its first step.
  auto missing = write_file_atomically(tmp_.path() / "none" / "c.txt", std::string_view("x"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().step, Step::OpenFolder);
  EXPECT_EQ(missing.error().err, ENOENT);
}

TEST_F(AtomicFileTest, PermissionBitsAreTheCallersChoice) {
  // The umask belongs to the whole process, so it is saved here and put back once the last file is
  // written.
  const mode_t old_mask = ::umask(022);
  AtomicWriteOptions masked;
  // create_mode goes through the umask: 0666 without the bits of 022 gives 0644.
  masked.create_mode = 0666;
  ASSERT_TRUE(write_file_atomically(dir_.get(), "masked", std::string_view("x"), masked).has_value());
  AtomicWriteOptions exact;
  exact.create_mode = 0600;
  // exact_mode wins over create_mode and ignores the umask: the file ends at 0640, with a group
  // read bit that 0600 does not contain.
  exact.exact_mode = 0640;
  ASSERT_TRUE(write_file_atomically(dir_.get(), "exact", std::string_view("x"), exact).has_value());
  ::umask(077);
  AtomicWriteOptions owner_only;
  owner_only.exact_mode = 0600;
  ASSERT_TRUE(write_file_atomically(dir_.get(), "owner", std::string_view("x"), owner_only).has_value());
  ::umask(old_mask);
  EXPECT_EQ(mode_of("masked"), 0644u);
  EXPECT_EQ(mode_of("exact"), 0640u);
  EXPECT_EQ(mode_of("owner"), 0600u);
}

TEST_F(AtomicFileTest, CreateOnlyKeepsAnExistingFile) {
  AtomicWriteOptions create_only;
  // With replace off, an existing target is no error: the call succeeds and placed is false. A
  // caller that needs its own bytes on disk has to look at placed, not only at has_value().
  create_only.replace = false;
  auto first = write_file_atomically(dir_.get(), "salt", std::string_view("first"), create_only);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->placed);
  auto second = write_file_atomically(dir_.get(), "salt", std::string_view("second"), create_only);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->placed);
  EXPECT_EQ(get("salt"), "first");
  EXPECT_EQ(names(), (std::vector<std::string>{"salt"}));
}

// Each case breaks one step ahead of a completed rename and expects the same aftermath: old
// content, no extra name, and an error that tells which step failed.
TEST_F(AtomicFileTest, AFailurePartWayLeavesTheTargetAndNoTemporaryFile) {
  struct Case {
    std::string what;
    AtomicWriteSyscalls sys;
    Step step;
    int err;
  };
  auto failing_write = AtomicWriteSyscalls::system();
  failing_write.write = [](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  auto writes_nothing = AtomicWriteSyscalls::system();
  // A write that takes no bytes sets no errno, so the error carries 0 and errno_value()
  // substitutes EIO. Simply retrying such a write would never end.
  writes_nothing.write = [](int, const void*, std::size_t) -> ssize_t { return 0; };
  auto failing_sync = AtomicWriteSyscalls::system();
  failing_sync.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  auto failing_rename = AtomicWriteSyscalls::system();
  failing_rename.renameat = [](int, const char*, int, const char*) {
    errno = EXDEV;
    return -1;
  };
  const Case cases[] = {
      {"write", failing_write, Step::Write, ENOSPC},
      {"nothing written", writes_nothing, Step::Write, 0},
      {"sync", failing_sync, Step::Sync, EIO},
      {"rename", failing_rename, Step::Rename, EXDEV},
  };
  // Written once for all rounds, so a round that damaged the file would also show in the rounds
  // after it.
  tmp_.write("f.txt", "kept");
  for (const auto& c : cases) {
    for (const std::string temp_name : {"", ".fixed.tmp"}) {
      AtomicWriteOptions options;
      options.syscalls = c.sys;
      options.temp_name = temp_name;
      auto got = write_file_atomically(dir_.get(), "f.txt", std::string_view("changed"), options);
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error().step, c.step) << c.what;
      EXPECT_EQ(got.error().err, c.err) << c.what;
      EXPECT_EQ(got.error().errno_value(), c.err != 0 ? c.err : EIO) << c.what;
      // The error still names the temporary file although that file is already gone from the
      // folder.
      EXPECT_FALSE(got.error().temp_name.empty()) << c.what;
      EXPECT_EQ(get("f.txt"), "kept") << c.what;
      EXPECT_EQ(names(), (std::vector<std::string>{"f.txt"})) << c.what;
    }
  }
}

// With a fixed temporary name, something may already sit under it. The test puts a symbolic link
// there first and a plain leftover file second; both have to give way to a new file.
TEST_F(AtomicFileTest, AFixedTemporaryNameNeverWritesThroughWhatIsThere) {
  kf_test::TempDir outside("kf-atomic-outside");
  outside.write("victim.txt", "precious");
  // Opening this name for writing in the ordinary way would follow the link and overwrite
  // victim.txt in the other folder.
  fs::create_symlink(outside.path() / "victim.txt", tmp_.path() / ".f.tmp");
  AtomicWriteOptions options;
  options.temp_name = ".f.tmp";
  ASSERT_TRUE(write_file_atomically(dir_.get(), "f.txt", std::string_view("mine"), options).has_value());
  EXPECT_EQ(get("f.txt"), "mine");
  std::ifstream victim(outside.path() / "victim.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "precious");

  // A leftover of an interrupted write is replaced, not appended to.
  tmp_.write(".f.tmp", "leftover");
  ASSERT_TRUE(write_file_atomically(dir_.get(), "f.txt", std::string_view("again"), options).has_value());
  EXPECT_EQ(get("f.txt"), "again");
  EXPECT_EQ(names(), (std::vector<std::string>{"f.txt"}));
}

// An unnamed temporary file has no name while it is written, so nothing can be left behind
// under one; it gets a fresh name with the prefix only to be renamed, and loses it again when
// the rename fails.
TEST_F(AtomicFileTest, AnUnnamedTemporaryIsNamedOnlyToBeRenamed) {
  tmp_.write("f.txt", "kept");
  std::vector<std::string> renamed_from;
  auto sys = AtomicWriteSyscalls::system();
  // Records each source name, then refuses one target and passes the others to the real call. It
  // captures renamed_from by reference, so that vector has to outlive every use of the options.
  sys.renameat = [&](int old_dir, const char* old_name, int new_dir, const char* new_name) {
    renamed_from.emplace_back(old_name);
    if (std::string_view(new_name) == "refused.txt") {
      errno = EXDEV;
      return -1;
    }
    return ::renameat(old_dir, old_name, new_dir, new_name);
  };
  AtomicWriteOptions options;
  options.unnamed = true;
  options.temp_prefix = ".f-";
  options.syscalls = sys;
  {
    auto writer = AtomicFileWriter::create(dir_.get(), "f.txt", options);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write(std::string_view("new")).has_value());
    // finish() without a commit: the data is complete, yet the file has no name and the target is
    // untouched when the writer goes out of scope.
    ASSERT_TRUE(writer->finish().has_value());
    EXPECT_EQ(writer->temp_name(), "");
    EXPECT_EQ(names(), (std::vector<std::string>{"f.txt"}));
  }
  EXPECT_EQ(get("f.txt"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"f.txt"}));

  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(write_file_atomically(dir_.get(), "f.txt", std::string_view("new"), options).has_value());
  }
  EXPECT_EQ(get("f.txt"), "new");
  // Two writes, two renames: the writer above that was finished but not committed never reached
  // renameat.
  ASSERT_EQ(renamed_from.size(), 2u);
  EXPECT_NE(renamed_from[0], renamed_from[1]);
  for (const auto& name : renamed_from) {
    EXPECT_TRUE(name.starts_with(".f-") && name.ends_with(".tmp")) << name;
    // Prefix and suffix take 7 characters and the varying part 16, so each name has 23.
    EXPECT_EQ(name.size(), std::string(".f-.tmp").size() + 16) << name;
  }

  auto refused = write_file_atomically(dir_.get(), "refused.txt", std::string_view("x"), options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().step, Step::Rename);
  // The temporary name existed by the time the rename was refused, so its absence here shows that
  // it was removed again.
  EXPECT_EQ(names(), (std::vector<std::string>{"f.txt"}));
}

TEST_F(AtomicFileTest, AFailedFolderSyncAfterTheRenameIsReportedNotUndone) {
  auto sys = AtomicWriteSyscalls::system();
  // Fails for folders only. The file's own sync goes through, so the write gets past the rename
  // before anything goes wrong.
  sys.fsync = [](int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      errno = EIO;
      return -1;
    }
    return ::fsync(fd);
  };
  AtomicWriteOptions options;
  options.syscalls = sys;
  auto got = write_file_atomically(dir_.get(), "f.txt", std::string_view("new"), options);
  // Still a success, because the new content is already under its name; the errno travels in
  // folder_sync_error for callers that care about durability.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->folder_sync_error, EIO);
  EXPECT_EQ(get("f.txt"), "new");
}

TEST_F(AtomicFileTest, AWriterDroppedBeforeCommitRemovesItsFile) {
  tmp_.write("f.txt", "kept");
  {
    auto writer = AtomicFileWriter::create(dir_.get(), "f.txt");
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write(std::string_view("partial")).has_value());
    EXPECT_EQ(writer->written(), 7u);
    EXPECT_TRUE(writer->temp_name().starts_with(".f.txt.tmp-"));
    // The prefix built from the target's name has 11 characters and the varying part 16, 27 in
    // all.
    EXPECT_EQ(writer->temp_name().size(), std::string(".f.txt.tmp-").size() + 16);
    EXPECT_EQ(names().size(), 2u);
    // Moving hands over the duty to clean up. moved is destroyed before writer, and between them
    // the temporary file has to disappear without the target being touched.
    AtomicFileWriter moved(std::move(*writer));
    ASSERT_TRUE(moved.finish().has_value());
  }
  EXPECT_EQ(get("f.txt"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"f.txt"}));
}

}  // namespace
}  // namespace kf_core::util
