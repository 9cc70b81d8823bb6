#include <sys/stat.h>

#include <unistd.h>

#include "fs/read_syscalls.hpp"
#include "fs_fixture.hpp"
#include "growing_file.hpp"

namespace kelpforge_app_lib::fs::testing {
namespace {

class FsReadRangeTest : public Workspace {
 protected:
  void SetUp() override {
    bind();
    put(root() / "f.txt", "0123456789");
  }
};

TEST_F(FsReadRangeTest, RangesTable) {
  struct Case {
    ReadRange range;
    std::string want_bytes;
    bool want_eof;
  };
  const Case cases[] = {
      {{0, std::nullopt}, "0123456789", true},
      {{3, std::nullopt}, "3456789", true},
      {{3, 4}, "3456", false},
      {{3, 7}, "3456789", true},
      {{8, 100}, "89", true},
      {{10, std::nullopt}, "", true},
      {{10, 5}, "", true},
      {{4, 0}, "", false},
      {{0, kMaxReadBytes}, "0123456789", true},
  };
  for (const auto& c : cases) {
    auto got = fs_read_range(state_, "f.txt", c.range);
    ASSERT_TRUE(got.has_value()) << c.range.offset << ": " << got.error().message();
    EXPECT_EQ(got->bytes_base64, b64(c.want_bytes)) << c.range.offset;
    EXPECT_EQ(got->eof, c.want_eof) << c.range.offset;
    EXPECT_EQ(got->sha256, sha256_hex("0123456789"));
    EXPECT_EQ(got->total_size, 10u);
  }
}

TEST_F(FsReadRangeTest, RefusedReads) {
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  stdfs::create_directories(root() / "dir");
  struct Case {
    std::string rel;
    ReadRange range;
    std::string want;
  };
  const Case cases[] = {
      {"f.txt", {11, std::nullopt}, "validation error: offset beyond end of file"},
      {"f.txt", {11, 0}, "validation error: offset beyond end of file"},
      {"f.txt", {0, kMaxReadBytes + 1}, "limit exceeded: MAX_READ_BYTES"},
      {"f.txt", {1000, kMaxReadBytes + 1}, "limit exceeded: MAX_READ_BYTES"},
      {"missing.txt", {0, std::nullopt}, "io error: No such file or directory (os error 2)"},
      {"missing/x.txt", {0, std::nullopt}, "io error: No such file or directory (os error 2)"},
      {"pipe", {0, std::nullopt}, "io error: not a regular file"},
      {"dir", {0, std::nullopt}, "io error: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto got = fs_read_range(state_, c.rel, c.range);
    ASSERT_FALSE(got.has_value()) << c.rel;
    EXPECT_EQ(got.error().message(), c.want) << c.rel << " @" << c.range.offset;
  }
}

TEST_F(FsReadRangeTest, ReadLimitAtTheBoundary) {
  std::string exact(kMaxReadBytes, 'x');
  exact[12345] = 'y';
  put(root() / "exact.bin", exact);
  auto whole = fs_read_range(state_, "exact.bin", ReadRange{});
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(whole->bytes_base64, b64(exact));
  EXPECT_EQ(whole->sha256, sha256_hex(exact));
  EXPECT_TRUE(whole->eof);

  put(root() / "over.bin", exact + "z");
  EXPECT_EQ(fs_read_range(state_, "over.bin", ReadRange{}).error().message(), "limit exceeded: MAX_READ_BYTES");
  auto tail = fs_read_range(state_, "over.bin", ReadRange{1, std::nullopt});
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->total_size, kMaxReadBytes + 1);
  EXPECT_EQ(tail->bytes_base64, b64(exact.substr(1) + "z"));
  auto head = fs_read_range(state_, "over.bin", ReadRange{0, 3});
  ASSERT_TRUE(head.has_value());
  EXPECT_FALSE(head->eof);
  EXPECT_EQ(head->sha256, sha256_hex(exact + "z"));
}

// A file that another process keeps extending is read as it was when it was opened: the
// digest and the size are those of the bytes it held then, and the read answers instead of
// following the file for as long as it grows.
TEST_F(FsReadRangeTest, FileGrowingWhileItIsReadAnswersItsContentAtOpening) {
  std::string content(4 << 20, 'g');
  content.replace(0, 16, "0123456789abcdef");
  put(root() / "grow.bin", content);
  GrowingFile writer(root() / "grow.bin", std::uint64_t{256} << 20);
  auto got = fs_read_range(state_, "grow.bin", ReadRange{0, 16});
  writer.stop();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->total_size, content.size());
  EXPECT_EQ(got->sha256, sha256_hex(content));
  EXPECT_EQ(got->bytes_base64, b64("0123456789abcdef"));
  EXPECT_FALSE(got->eof);
}

// Reads a file through the seam and cuts it to `keep` bytes after the first read: the file
// is truncated while it is read.
ReadSyscalls truncating_after_first_read(const stdfs::path& path, off_t keep) {
  ReadSyscalls sys = ReadSyscalls::system();
  sys.read = [path, keep, calls = std::make_shared<int>(0)](int fd, char* buffer,
                                                           std::size_t size) -> std::expected<std::size_t, int> {
    if ((*calls)++ == 1 && ::truncate(path.c_str(), keep) != 0) return std::unexpected(errno);
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(n);
  };
  return sys;
}

// A file cut short while it is hashed never held the bytes read up to then as its whole
// content: their digest is no digest of the file.
TEST_F(FsReadRangeTest, FileTruncatedWhileItIsHashedIsAnError) {
  std::string content;
  for (int i = 0; content.size() < (256 << 10); ++i) content += std::to_string(i) + "\n";
  put(root() / "cut.txt", content);
  auto got =
      fs_read_range(state_, "cut.txt", ReadRange{0, 16}, truncating_after_first_read(root() / "cut.txt", 100'000));
  ASSERT_FALSE(got.has_value()) << got->sha256;
  EXPECT_EQ(got.error().code(), "IO_ERROR");
  EXPECT_EQ(got.error().message(), "io error: file changed while it was read");

  // fs_stat describes such a file without a digest.
  put(root() / "cut.txt", content);
  ReadSyscalls sys = truncating_after_first_read(root() / "cut.txt", 100'000);
  sys.hash_file = [read = sys.read](const ResolvedPath& target) { return file_sha256(target, read); };
  auto described = fs_stat(state_, "cut.txt", sys);
  ASSERT_TRUE(described.has_value()) << described.error().message();
  EXPECT_FALSE(described->sha256.has_value()) << *described->sha256;
}

}  // namespace
}  // namespace kelpforge_app_lib::fs::testing
