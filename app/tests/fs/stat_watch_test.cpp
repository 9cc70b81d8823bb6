#include <sys/stat.h>

#include "fs/read_syscalls.hpp"
#include "fs_fixture.hpp"
#include "growing_file.hpp"

namespace kelpforge_app_lib::fs::testing {
namespace {

class FsStatWatchTest : public Workspace {
 protected:
  void SetUp() override { bind(); }
};

TEST_F(FsStatWatchTest, KindsSizesAndDigests) {
  put(root() / "notes/a.md", "hello");
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);

  auto file = fs_stat(state_, "notes/a.md");
  ASSERT_TRUE(file.has_value());
  nlohmann::ordered_json j = *file;
  EXPECT_EQ(j["exists"], true);
  EXPECT_EQ(j["kind"], "file");
  EXPECT_EQ(j["size"], 5);
  EXPECT_EQ(j["sha256"], sha256_hex("hello"));
  EXPECT_GT(j["mtime_ms"].get<double>(), 1.5e12);
  EXPECT_EQ(j["confinement"]["root_fingerprint"], fingerprint_of(root()));

  auto dir = fs_stat(state_, "notes");
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->kind, FsKind::Dir);
  EXPECT_FALSE(dir->sha256);

  // A named pipe is described without being opened: it would block.
  auto pipe = fs_stat(state_, "pipe");
  ASSERT_TRUE(pipe.has_value());
  EXPECT_EQ(pipe->kind, FsKind::File);
  EXPECT_FALSE(pipe->sha256);

  for (std::string rel : {"missing.txt", "notes/missing/deeper.txt", "nowhere/x"}) {
    auto missing = fs_stat(state_, rel);
    ASSERT_TRUE(missing.has_value()) << rel;
    nlohmann::ordered_json m = *missing;
    m.erase("confinement");
    EXPECT_EQ(m.dump(), R"({"exists":false,"kind":null,"size":0,"mtime_ms":0.0,"sha256":null})");
  }

  // Below a regular file there is nothing: the system says so.
  EXPECT_EQ(fs_stat(state_, "notes/a.md/x").error().message(), "io error: Not a directory (os error 20)");
}

// The digest of a file that keeps growing is that of the bytes it held when it was opened.
TEST_F(FsStatWatchTest, FileGrowingWhileItIsHashedAnswersItsContentAtOpening) {
  const std::string content(4 << 20, 'g');
  put(root() / "grow.bin", content);
  GrowingFile writer(root() / "grow.bin", std::uint64_t{256} << 20);
  auto got = fs_stat(state_, "grow.bin");
  writer.stop();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->size, content.size());
  EXPECT_EQ(got->sha256, sha256_hex(content));
}

TEST_F(FsStatWatchTest, FileThatCannotBeHashedIsStillDescribed) {
  put(root() / "locked.txt", "x");
  // The system refuses to open the file for reading, as it does one the user may not read.
  ReadSyscalls sys = ReadSyscalls::system();
  const std::expected<FileDigest, FsError> refused = std::unexpected(FsError::io_errno(EACCES));
  sys.hash_file = [&refused](const ResolvedPath&) { return refused; };
  auto got = fs_stat(state_, "locked.txt", sys);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->kind, FsKind::File);
  EXPECT_FALSE(got->sha256);
}

TEST_F(FsStatWatchTest, WatchIdentifier) {
  auto id = fs_watch(state_, "notes/a.md", true);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->watch_id, "cbab429550e666988a83f333545fe80e914e73db13e8274d096feb7260f6def7");
  EXPECT_EQ(id->watch_id, sha256_hex("pid-1:notes/a.md:true"));
  EXPECT_EQ(fs_watch(state_, "notes/a.md", false)->watch_id, sha256_hex("pid-1:notes/a.md:false"));
  // The path as sent, not as normalised.
  EXPECT_EQ(fs_watch(state_, " notes", false)->watch_id, sha256_hex("pid-1: notes:false"));
  EXPECT_EQ(fs_watch(state_, "../x", false).error().failure_reason(), "traversal");

  bind(root(), "pid-2");
  EXPECT_EQ(fs_watch(state_, "notes/a.md", true)->watch_id, sha256_hex("pid-2:notes/a.md:true"));
}

}  // namespace
}  // namespace kelpforge_app_lib::fs::testing
