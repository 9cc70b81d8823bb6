/*
 * Runs ranged file writes against a real temporary folder: splicing bytes into a file, refusing
 * bad requests, creating missing files, and coping with failed system calls and competing writers.
 * A write names the digest of the content it expects to replace, so a test that writes twice must
 * pass on the digest of the content now stored. Outcomes are checked in the answer, in the bytes
 * on disk and in the folder listing, where a leftover temporary file would show up. Failures and
 * races are staged by swapping single members of WriteSyscalls; the last test uses real processes
 * instead.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "fs/write_syscalls.hpp"
#include "kf_core/log.hpp"
#include "fs_fixture.hpp"

namespace kelpforge_app_lib::fs::testing {
namespace {

class FsWriteRangeTest : public Workspace {
 protected:
  void SetUp() override {
    bind();
    // The tests start from these 11 bytes, so offset 11 is the end of the file and 12 lies beyond
    // it.
    put(root() / "f.txt", "hello world");
  }
  // Matches f.txt only until a test changes it; a later write needs the digest of the new content.
  const std::string hello_sha = sha256_hex("hello world");
};

TEST_F(FsWriteRangeTest, RangeEdits) {
  struct Case {
    std::uint64_t offset, old_length;
    std::string bytes, want;
  };
  // The range [offset, offset + old_length) is cut out and the bytes are put in its place. With
  // {5, 6, ""} the first 5 bytes stay and the 6 up to the end at 11 go, which leaves "hello". An
  // offset equal to the size is allowed, and appends.
  const Case cases[] = {
      {0, 5, "HELLO", "HELLO world"},          // replace
      {5, 0, ",", "hello, world"},             // insert
      {5, 6, "", "hello"},                     // delete
      {11, 0, "!", "hello world!"},            // append
      {0, 11, "bye", "bye"},                   // whole content
      {0, 0, "", "hello world"},               // nothing at all
  };
  for (const auto& c : cases) {
    // The previous case has changed the file, so without this reset hello_sha would no longer
    // match.
    put(root() / "f.txt", "hello world");
    auto got = write("f.txt", c.offset, c.old_length, c.bytes, hello_sha);
    ASSERT_TRUE(got.has_value()) << c.want << ": " << got.error().message();
    EXPECT_EQ(get(root() / "f.txt"), c.want);
    EXPECT_EQ(got->new_sha256, sha256_hex(c.want));
    EXPECT_EQ(got->new_size, c.want.size());
    auto read = fs_read_range(state_, "f.txt", ReadRange{});
    ASSERT_TRUE(read.has_value());
    // A separate read of the stored file must arrive at the same digest, because callers use the
    // answered one as the precondition of their next write.
    EXPECT_EQ(read->sha256, got->new_sha256);
  }
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"f.txt"}));
}

TEST_F(FsWriteRangeTest, RefusedWritesChangeNothing) {
  // The same digest value in capitals: the precondition is compared as text, so it must be
  // refused.
  std::string upper = hello_sha;
  // std::toupper is undefined for negative values, hence the detour through unsigned char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    WriteRange write;
    std::string want;
  };
  // This is 2^63, so half + half is 2^64 and wraps to 0 in 64 bits. A bounds check on the wrapped
  // sum would let the range through, so the overflow has an error of its own.
  const std::uint64_t half = 9'223'372'036'854'775'808ull;
  // Each case breaks one rule and leaves the rest valid. 11 + 1 = 12 passes the end of the 11
  // bytes, and offset 12 is out of bounds even with nothing to replace. The proper base64 of "x"
  // is "eA=="; "eB==" would give the same byte but has a nonzero bit left over, so only one
  // spelling is accepted.
  const Case cases[] = {
      {{0, 0, b64("x"), sha256_hex("stale")}, "sha256 precondition failed"},
      {{0, 0, b64("x"), upper}, "sha256 precondition failed"},
      {{0, 0, b64("x"), hello_sha.substr(0, 63)}, "sha256 precondition failed"},
      {{0, 0, b64("x"), kEmptySha256}, "sha256 precondition failed"},
      {{0, 0, b64("x"), ""}, "sha256 precondition failed"},
      {{half, half, b64("x"), hello_sha}, "validation error: offset + old_length overflow"},
      {{11, 1, b64("x"), hello_sha}, "validation error: write range out of bounds"},
      {{12, 0, b64("x"), hello_sha}, "validation error: write range out of bounds"},
      {{0, 0, "eA", hello_sha}, "validation error: new_bytes_b64 is not valid base64"},      // no padding
      {{0, 0, "eA==\n", hello_sha}, "validation error: new_bytes_b64 is not valid base64"},  // line break
      {{0, 0, "eB==", hello_sha}, "validation error: new_bytes_b64 is not valid base64"},    // trailing bits
      {{0, 0, "e A=", hello_sha}, "validation error: new_bytes_b64 is not valid base64"},
      {{0, 0, "eA-_", hello_sha}, "validation error: new_bytes_b64 is not valid base64"},  // URL-safe alphabet
  };
  for (const auto& c : cases) {
    auto got = fs_write_range(state_, "f.txt", c.write);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
    // Checked after each refusal, since a changed file would make the later cases fail on the
    // digest instead of on their own rule.
    EXPECT_EQ(get(root() / "f.txt"), "hello world");
  }
  // Callers tell a stale digest from a malformed request by this code.
  auto conflict = fs_write_range(state_, "f.txt", cases[0].write);
  EXPECT_EQ(conflict.error().code(), "CONFLICT");
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"f.txt"}));
}

TEST_F(FsWriteRangeTest, CreatesFileAndMissingDirectories) {
  // An absent file matches the digest of empty content, which is how a caller asks for a file to
  // be created.
  auto got = write("new/dir/a.md", 0, 0, "# title", kEmptySha256);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(get(root() / "new/dir/a.md"), "# title");
  EXPECT_EQ(names_in(root() / "new/dir"), (std::vector<std::string>{"a.md"}));
  // A second create with the empty digest now conflicts.
  EXPECT_EQ(write("new/dir/a.md", 0, 0, "again", kEmptySha256).error().code(), "CONFLICT");
  // Nothing to write into below a regular file.
  EXPECT_EQ(write("f.txt/x", 0, 0, "x", kEmptySha256).error().message(), "io error: Not a directory (os error 20)");
}

TEST_F(FsWriteRangeTest, WriteLimitAtTheBoundaryComesBeforeReading) {
  std::string exact(kMaxWriteBytes, 'w');
  // The limit is inclusive: exactly kMaxWriteBytes is accepted.
  auto ok = write("big.bin", 0, 0, exact, kEmptySha256);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->new_size, kMaxWriteBytes);
  EXPECT_EQ(ok->new_sha256, sha256_hex(exact));
  // One byte more fails on the size alone: the stale digest is never looked at.
  auto over = write("big.bin", 0, 0, exact + "w", "stale");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "limit exceeded: MAX_WRITE_BYTES");
  EXPECT_EQ(stdfs::file_size(root() / "big.bin"), kMaxWriteBytes);
}

TEST_F(FsWriteRangeTest, KeepsPermissionBits) {
  // The target is replaced by a rename, so its mode has to be carried over to the new file or it
  // would be lost.
  for (auto mode : {0600u, 0755u, 0640u}) {
    ASSERT_EQ(::chmod((root() / "f.txt").c_str(), mode), 0);
    // Each round puts an "x" in front, so the digest must be taken from the content as it is now.
    std::string current = get(root() / "f.txt");
    ASSERT_TRUE(write("f.txt", 0, 0, "x", sha256_hex(current)).has_value());
    struct stat st {};
    ASSERT_EQ(::stat((root() / "f.txt").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST_F(FsWriteRangeTest, RefusesTargetsThatAreNoRegularFile) {
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  stdfs::create_directories(root() / "dir");
  // The answer names the kind of target, not a conflict, and comes back without waiting for the
  // other end of the pipe.
  EXPECT_EQ(write("pipe", 0, 0, "x", kEmptySha256).error().message(), "io error: not a regular file");
  EXPECT_EQ(write("dir", 0, 0, "x", kEmptySha256).error().message(), "io error: Is a directory (os error 21)");
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"dir", "f.txt", "pipe"}));
}

// Each write's temporary file is its own: it is named, with the prefix of its relative path and
// 16 random hexadecimal digits, only to be renamed over the target.
TEST_F(FsWriteRangeTest, EachWriteHasATemporaryFileOfItsOwn) {
  const std::string prefix = temp_file_prefix("f.txt");
  EXPECT_EQ(prefix, ".kf-write-" + sha256_hex("f.txt").substr(0, 16) + "-");
  // The path is hashed as it was sent, so a leading space gives another prefix.
  EXPECT_EQ(temp_file_prefix(" f.txt"), ".kf-write-" + sha256_hex(" f.txt").substr(0, 16) + "-");

  std::vector<std::string> renamed;
  auto sys = WriteSyscalls::system();
  // Notes the temporary name and then really renames, so the write completes as usual.
  sys.renameat = [&](int old_dir, const char* old_name, int new_dir, const char* new_name) {
    renamed.emplace_back(old_name);
    return ::renameat(old_dir, old_name, new_dir, new_name);
  };
  // The two writes undo each other: "HELLO world", then "hello world" again, so hello_sha is valid
  // once more for the write further down.
  ASSERT_TRUE(fs_write_range(state_, "f.txt", WriteRange{0, 5, b64("HELLO"), hello_sha}, sys).has_value());
  ASSERT_TRUE(
      fs_write_range(state_, "f.txt", WriteRange{0, 5, b64("hello"), sha256_hex("HELLO world")}, sys).has_value());
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_NE(renamed[0], renamed[1]);
  for (const auto& name : renamed) {
    EXPECT_TRUE(name.starts_with(prefix) && name.ends_with(".tmp")) << name;
    // 16 random digits and the 4 characters of ".tmp" follow the prefix.
    EXPECT_EQ(name.size(), prefix.size() + 16 + 4) << name;
  }

  // Whatever lies under the name of the prefix is left alone; a link there is never written through.
  const std::string planted = ".kf-write-" + sha256_hex("f.txt").substr(0, 16) + ".tmp";
  put(outside() / "victim.txt", "precious");
  stdfs::create_symlink(outside() / "victim.txt", root() / planted);
  auto got = write("f.txt", 0, 5, "HELLO", hello_sha);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(get(root() / "f.txt"), "HELLO world");
  EXPECT_EQ(get(outside() / "victim.txt"), "precious");
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{planted, "f.txt"}));
}

TEST_F(FsWriteRangeTest, FailureWhileWritingSyncingOrRenamingLeavesNothing) {
  struct Case {
    std::string what;
    WriteSyscalls sys;
    std::string want;
  };
  auto failing_write = WriteSyscalls::system();
  // errno is set right before the return because the expected error text is built from it.
  failing_write.write = [](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  auto short_then_fail = WriteSyscalls::system();
  // The first call stores at most 3 bytes, so the writer has to come back for the rest and then
  // meets the error. Copies of the lambda share the counter through the pointer: f.txt, tried
  // first, gets the partial write, while fresh/new.txt fails on its first call.
  short_then_fail.write = [calls = std::make_shared<int>(0)](int fd, const void* data, std::size_t size) -> ssize_t {
    if ((*calls)++ == 0) return ::write(fd, data, std::min<std::size_t>(size, 3));
    errno = EIO;
    return -1;
  };
  auto failing_fsync = WriteSyscalls::system();
  // Fails for any descriptor, so the sync of the temporary file already stops the write before the
  // rename.
  failing_fsync.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  auto failing_rename = WriteSyscalls::system();
  failing_rename.renameat = [](int, const char*, int, const char*) {
    errno = EXDEV;
    return -1;
  };
  const Case cases[] = {
      {"write", failing_write, "io error: No space left on device (os error 28)"},
      {"short write", short_then_fail, "io error: Input/output error (os error 5)"},
      {"fsync", failing_fsync, "io error: Input/output error (os error 5)"},
      {"rename", failing_rename, "io error: Invalid cross-device link (os error 18)"},
  };
  for (const auto& c : cases) {
    // One target exists and one lies in a folder that does not, so both replacing and creating are
    // tried with each failure.
    for (std::string rel : {"f.txt", "fresh/new.txt"}) {
      std::string if_match = rel == "f.txt" ? hello_sha : kEmptySha256;
      auto got = fs_write_range(state_, rel, WriteRange{0, 0, b64("changed "), if_match}, c.sys);
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error().message(), c.want) << c.what;
      EXPECT_EQ(get(root() / "f.txt"), "hello world") << c.what;
      EXPECT_FALSE(stdfs::exists(root() / "fresh/new.txt")) << c.what;
    }
    // The folder made for the new file stays behind, but it must be empty.
    EXPECT_EQ(names_in(root()), (std::vector<std::string>{"f.txt", "fresh"})) << c.what;
    EXPECT_TRUE(names_in(root() / "fresh").empty()) << c.what;
  }
}

TEST_F(FsWriteRangeTest, AFailedFolderSyncAfterTheRenameStillAnswersTheWrite) {
  // The rename has replaced the target when the folder's sync fails: the write took
  // effect, so the answer says so, and the doubt about its durability goes to the log.
  auto failing_dir_fsync = WriteSyscalls::system();
  // Only folders fail to sync. The temporary file must still sync, or the write would end before
  // the rename.
  failing_dir_fsync.fsync = [](int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      errno = EIO;
      return -1;
    }
    return ::fsync(fd);
  };
  std::vector<kf_core::log::Event> events;
  std::mutex events_mutex;
  auto previous = kf_core::log::set_sink([&](const kf_core::log::Event& event) {
    std::scoped_lock lock(events_mutex);
    events.push_back(event);
  });
  auto got = fs_write_range(state_, "f.txt", WriteRange{0, 5, b64("HELLO"), hello_sha}, failing_dir_fsync);
  auto fresh = fs_write_range(state_, "fresh/new.txt", WriteRange{0, 0, b64("new"), kEmptySha256}, failing_dir_fsync);
  // Put back before the first ASSERT, which may leave the test early: the sink refers to local
  // variables and must not outlive them.
  kf_core::log::set_sink(std::move(previous));

  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->new_sha256, sha256_hex("HELLO world"));
  EXPECT_EQ(got->new_size, 11u);
  EXPECT_EQ(get(root() / "f.txt"), "HELLO world");
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
  EXPECT_EQ(fresh->new_sha256, sha256_hex("new"));
  EXPECT_EQ(get(root() / "fresh/new.txt"), "new");
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"f.txt", "fresh"}));

  // A retry with the new digest is no conflict.
  EXPECT_TRUE(write("f.txt", 11, 0, "!", got->new_sha256).has_value());

  std::scoped_lock lock(events_mutex);
  // One warning for each of the two writes; the append above ran after the sink had been put back.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event.level, kf_core::log::Level::Warn);
    ASSERT_EQ(event.fields.size(), 2u);
    EXPECT_EQ(event.fields[0].value, "fs_write_range: the file was replaced, but its folder could not be synced");
    EXPECT_EQ(event.fields[1].name, "error");
    EXPECT_EQ(event.fields[1].value, "Input/output error (os error 5)");
  }
}

TEST_F(FsWriteRangeTest, TargetChangedDuringTheWriteConflicts) {
  // While the new content is being written, another program rewrites the target.
  auto sys = WriteSyscalls::system();
  const stdfs::path target = root() / "f.txt";
  // The first write call comes after the digest was checked and before the rename, so the added
  // "!" falls exactly in between. The flag keeps it to one change, and the content is then written
  // normally, which leaves the second check to notice.
  sys.write = [&, done = std::make_shared<bool>(false)](int fd, const void* data, std::size_t size) -> ssize_t {
    if (!*done) {
      *done = true;
      std::ofstream(target, std::ios::binary | std::ios::app) << "!";
    }
    return ::write(fd, data, size);
  };
  auto got = fs_write_range(state_, "f.txt", WriteRange{0, 5, b64("HELLO"), hello_sha}, sys);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code(), "CONFLICT");
  // The other program's text survives and "HELLO" is nowhere in it.
  EXPECT_EQ(get(target), "hello world!");
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"f.txt"}));

  // Created meanwhile by someone else: also a conflict.
  auto create = WriteSyscalls::system();
  create.write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
    // The file is absent when the precondition is checked and appears before the rename.
    if (!stdfs::exists(root() / "late.txt")) put(root() / "late.txt", "theirs");
    return ::write(fd, data, size);
  };
  auto late = fs_write_range(state_, "late.txt", WriteRange{0, 0, b64("mine"), kEmptySha256}, create);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code(), "CONFLICT");
  EXPECT_EQ(get(root() / "late.txt"), "theirs");
}

// The content that writer `w` puts in its write number `i`: its line repeated, 64 KiB.
std::string content_of(int w, int i) {
  // Every line names its write, so the first line is enough to rebuild the whole content for
  // comparison. "writer 1 write 7" with its line break is 17 bytes; 3855 lines make 65535, one
  // short of 64 KiB, so a 3856th is added.
  const std::string line = "writer " + std::to_string(w) + " write " + std::to_string(i) + "\n";
  std::string out;
  while (out.size() < (64 << 10)) out += line;
  return out;
}

// Two processes rewrite one file, each after reading it, while a third reads it: every
// content the reader sees, and the last one, is the whole content of a write that was
// answered as done. A write answered as a conflict or an error has changed nothing, and no
// two writes answered as done replaced the same content (neither undid the other).
TEST_F(FsWriteRangeTest, TwoWriterProcessesAndAReaderSeeOnlyWholeAnsweredWrites) {
  constexpr int kWrites = 80;
  put(root() / "shared.txt", content_of(0, 0));
  std::vector<pid_t> writers;
  for (int w = 1; w <= 2; ++w) {
    const stdfs::path log = base_ / ("writer" + std::to_string(w) + ".log");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit, or it would go on to run the parent's checks and
    // clean-up.
    if (pid == 0) {
      std::ofstream out(log);
      for (int i = 1; i <= kWrites; ++i) {
        auto current = fs_read_range(state_, "shared.txt", ReadRange{});
        if (!current) {
          // The dash keeps three fields on each line, so the parent's parsing stays in step. Such
          // a line counts as neither done nor conflict and fails the total below.
          out << i << " read-failed -\n";
          continue;
        }
        // Replaces everything just read, on condition that it is still there. If the other writer
        // got in first this is a conflict, and the round is not repeated.
        auto got = fs_write_range(state_, "shared.txt",
                                  WriteRange{0, current->total_size, b64(content_of(w, i)), current->sha256});
        out << i << ' ' << (got ? std::string_view("done") : got.error().code()) << ' ' << current->sha256 << "\n";
      }
      // _exit does not flush streams, so the log is closed first.
      out.close();
      ::_exit(out ? 0 : 1);
    }
    writers.push_back(pid);
  }

  std::set<std::string> seen;
  int torn = 0;
  auto look = [&] {
    const std::string now = get(root() / "shared.txt");
    // "writer " is 7 characters long, so the search starts at the writer's number. In "writer 1
    // write 7" it finds position 8, and another 7 characters on, at 15, stands the write's number.
    const auto space = now.find(' ', 7);
    const auto newline = now.find('\n');
    // An empty or cut-off file counts as torn here, before the positions are used.
    if (now.size() < 20 || space == std::string::npos || newline == std::string::npos) {
      ++torn;
      return;
    }
    const int w = std::atoi(now.c_str() + 7);
    const int i = std::atoi(now.c_str() + space + 7);
    if (now != content_of(w, i)) ++torn;
    else seen.insert(std::to_string(w) + " " + std::to_string(i));
  };
  for (;;) {
    look();
    int status = 0;
    bool running = false;
    // waitpid with WNOHANG gives 0 while a child runs. Once a child has been collected it gives
    // -1, which does not count as running.
    for (const pid_t pid : writers) running = running || ::waitpid(pid, &status, WNOHANG) == 0;
    if (!running) break;
  }
  for (const pid_t pid : writers) ::waitpid(pid, nullptr, 0);
  // The content may have changed between the last look and the end of the writers.
  look();
  const std::string last = get(root() / "shared.txt");

  std::set<std::string> done;
  std::map<std::string, int> outcomes;
  std::map<std::string, int> replaced;  // the digest each done write replaced, and how often
  for (int w = 1; w <= 2; ++w) {
    std::ifstream in(base_ / ("writer" + std::to_string(w) + ".log"));
    int i = 0;
    std::string outcome;
    std::string base;
    while (in >> i >> outcome >> base) {
      ++outcomes[outcome];
      if (outcome != "done") continue;
      done.insert(std::to_string(w) + " " + std::to_string(i));
      ++replaced[base];
    }
  }
  // Every write has its own content, so a digest stands for one version of the file. Two done
  // writes with the same base would mean that one had overwritten the other unseen.
  for (const auto& [base, times] : replaced) EXPECT_EQ(times, 1) << "content replaced by two writes: " << base;
  EXPECT_EQ(outcomes["done"] + outcomes["CONFLICT"], 2 * kWrites) << ::testing::PrintToString(outcomes);
  EXPECT_GT(outcomes["done"], 0);
  EXPECT_EQ(torn, 0);
  // The starting content comes from the parent and is in no log.
  seen.erase("0 0");
  // The reader can miss versions, so what it saw need only be part of what was done.
  for (const auto& write : seen) EXPECT_TRUE(done.contains(write)) << "seen but not answered as done: " << write;
  bool last_is_done = false;
  // The two logs have no common order, so the last content may belong to any done write.
  for (const auto& write : done) {
    const int w = std::atoi(write.c_str());
    const int i = std::atoi(write.c_str() + write.find(' ') + 1);
    last_is_done = last_is_done || last == content_of(w, i);
  }
  EXPECT_TRUE(last_is_done) << last.substr(0, 40);
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"f.txt", "shared.txt"}));
}

}  // namespace
}  // namespace kelpforge_app_lib::fs::testing
