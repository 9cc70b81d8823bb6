// The file-system commands over the global "fs" scope and the run-time folder.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs_scope_race.hpp"
#include "kf_core/util/atomic_file.hpp"
#include "kf_webview/plugins/fs.hpp"
#include "plugin_test_support.hpp"

namespace kf_webview {
namespace {

using namespace testing;
namespace stdfs = std::filesystem;

const std::vector<std::string> kFsKeys = {
    "plugin:fs|exists",     "plugin:fs|stat",      "plugin:fs|lstat",  "plugin:fs|read_dir",
    "plugin:fs|read_file",  "plugin:fs|read_text_file", "plugin:fs|write_file", "plugin:fs|write_text_file",
    "plugin:fs|mkdir",      "plugin:fs|remove",    "plugin:fs|rename", "plugin:fs|copy_file",
    "plugin:fs|watch",
};

std::string slurp(const stdfs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class FsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    xdg_.emplace(tmp_.path());
    config_ = tmp_.path() / "config" / "test.example.app";
    stdfs::create_directories(config_);
    Builder builder;
    builder.plugin(write_syscalls_ ? std::make_unique<plugins::FsPlugin>(*write_syscalls_)
                                   : std::make_unique<plugins::FsPlugin>());
    app_.start(std::move(builder),
               gated_context(grant_main(kFsKeys, {},
                                        {"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPCONFIG",
                                         "$APPCONFIG/**"},
                                        {"$APPCONFIG/locked/**"})));
  }
  void TearDown() override {
    app_.stop();
    xdg_.reset();
  }

  Answer call(const std::string& command, Json args) { return app_.invoke("plugin:fs|" + command, std::move(args)); }
  std::string in_config(const std::string& rel) const { return (config_ / rel).string(); }

  // The system calls through which the plug-in's whole-file writes reach the disk.
  std::optional<kf_core::util::AtomicWriteSyscalls> write_syscalls_;
  TempDir tmp_;
  std::optional<XdgHome> xdg_;
  stdfs::path config_;
  RunningApp app_;
};

TEST_F(FsCommands, WriteReadListAndRemoveInsideTheApplicationFolders) {
  EXPECT_EQ(call("write_text_file", {{"path", in_config("notes.txt")}, {"data", "hello"}}), ok_json(nullptr));
  EXPECT_EQ(slurp(config_ / "notes.txt"), "hello");
  EXPECT_EQ(call("read_text_file", {{"path", in_config("notes.txt")}}), ok_json("hello"));
  EXPECT_EQ(call("write_file", {{"path", in_config("b.bin")}, {"data", {0, 1, 255}}}), ok_json(nullptr));
  EXPECT_EQ(call("read_file", {{"path", in_config("b.bin")}}), ok_json(Json::array({0, 1, 255})));
  EXPECT_EQ(call("write_text_file", {{"path", in_config("notes.txt")}, {"data", "!"}, {"options", {{"append", true}}}}),
            ok_json(nullptr));
  EXPECT_EQ(slurp(config_ / "notes.txt"), "hello!");
  EXPECT_FALSE(call("write_text_file", {{"path", in_config("notes.txt")}, {"data", "x"}, {"options", {{"createNew", true}}}}).ok);
  EXPECT_EQ(call("exists", {{"path", in_config("notes.txt")}}), ok_json(true));
  EXPECT_EQ(call("exists", {{"path", in_config("none.txt")}}), ok_json(false));
  EXPECT_EQ(call("mkdir", {{"path", in_config("d/e")}, {"options", {{"recursive", true}}}}), ok_json(nullptr));
  EXPECT_EQ(call("copy_file", {{"fromPath", in_config("notes.txt")}, {"toPath", in_config("d/copy.txt")}}), ok_json(nullptr));
  EXPECT_EQ(call("rename", {{"oldPath", in_config("d/copy.txt")}, {"newPath", in_config("d/e/moved.txt")}}), ok_json(nullptr));
  EXPECT_EQ(slurp(config_ / "d" / "e" / "moved.txt"), "hello!");

  const auto listing = call("read_dir", {{"path", in_config("d")}});
  ASSERT_TRUE(listing.ok) << listing.json;
  EXPECT_EQ(listing.json, R"([{"name":"e","isDirectory":true,"isFile":false,"isSymlink":false}])");

  const auto info = call("stat", {{"path", in_config("notes.txt")}});
  ASSERT_TRUE(info.ok);
  const auto parsed = Json::parse(info.json);
  EXPECT_EQ(parsed["isFile"], true);
  EXPECT_EQ(parsed["size"], 6);

  EXPECT_EQ(call("remove", {{"path", in_config("d")}, {"options", {{"recursive", true}}}}), ok_json(nullptr));
  EXPECT_FALSE(stdfs::exists(config_ / "d"));

  // A base directory resolves a relative path.
  EXPECT_EQ(call("read_text_file", {{"path", "notes.txt"}, {"options", {{"baseDir", 13}}}}), ok_json("hello!"));
}

TEST_F(FsCommands, RefusesPathsOutsideTheScope) {
  const auto outside = (tmp_.path() / "elsewhere.txt").string();
  std::ofstream(outside) << "secret";
  EXPECT_EQ(call("read_text_file", {{"path", outside}}), error_text("forbidden path: " + outside));
  EXPECT_EQ(call("write_text_file", {{"path", outside}, {"data", "x"}}), error_text("forbidden path: " + outside));
  EXPECT_EQ(slurp(outside), "secret");

  const auto dotdot = in_config("../../elsewhere.txt");
  EXPECT_EQ(call("read_text_file", {{"path", dotdot}}), error_text("path must not contain '..': " + dotdot));
  EXPECT_EQ(call("read_text_file", {{"path", "notes.txt"}}), error_text("path must be absolute: notes.txt"));
  // With a base directory the path is relative to it; an absolute one is refused as such,
  // even inside the scope.
  EXPECT_EQ(call("read_text_file", {{"path", "/etc/passwd"}, {"options", {{"baseDir", 13}}}}),
            error_text("path must be relative to its base directory: /etc/passwd"));
  EXPECT_EQ(call("read_text_file", {{"path", in_config("notes.txt")}, {"options", {{"baseDir", 13}}}}),
            error_text("path must be relative to its base directory: " + in_config("notes.txt")));

  // Deny beats allow.
  stdfs::create_directories(config_ / "locked");
  EXPECT_EQ(call("write_text_file", {{"path", in_config("locked/k")}, {"data", "x"}}),
            error_text("forbidden path: " + in_config("locked/k")));

  // The cache folder is not in this scope.
  const auto cache = (tmp_.path() / "cache" / "test.example.app" / "x").string();
  EXPECT_EQ(call("exists", {{"path", cache}}), error_text("forbidden path: " + cache));
}

TEST_F(FsCommands, SymlinkOutOfTheScopeIsRefused) {
  stdfs::create_directories(tmp_.path() / "outside");
  std::ofstream(tmp_.path() / "outside" / "secret.txt") << "secret";
  stdfs::create_directory_symlink(tmp_.path() / "outside", config_ / "escape");
  stdfs::create_symlink(tmp_.path() / "outside" / "planted", config_ / "dangling");
  EXPECT_FALSE(call("read_text_file", {{"path", in_config("escape/secret.txt")}}).ok);
  EXPECT_FALSE(call("write_text_file", {{"path", in_config("escape/new.txt")}, {"data", "x"}}).ok);
  EXPECT_FALSE(call("write_text_file", {{"path", in_config("dangling")}, {"data", "x"}}).ok);
  EXPECT_FALSE(stdfs::exists(tmp_.path() / "outside" / "new.txt"));
  EXPECT_FALSE(stdfs::exists(tmp_.path() / "outside" / "planted"));
}

// A folder inside the scope swapped for a link to a folder outside while the commands run:
// the path is checked, then opened from the file-system root one component at a time without
// following a link, so a swap between the check and the open makes the call fail, and
// nothing outside is ever read or created.
TEST_F(FsCommands, FolderSwappedForALinkDuringReadsAndWritesNeverLeadsOutside) {
  const auto outside = tmp_.path() / "outside";
  stdfs::create_directories(outside);
  std::ofstream(outside / "data.txt") << "SECRET";
  const auto inside = config_ / "inside";
  const auto parked = config_ / "inside-parked";
  stdfs::create_directories(inside / "sub");
  std::ofstream(inside / "data.txt") << "inside";
  std::ofstream(inside / "sub" / "data.txt") << "inside";

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    std::error_code ec;
    while (!stop.load()) {
      stdfs::rename(inside, parked, ec);
      stdfs::create_directory_symlink(outside, inside, ec);
      std::this_thread::yield();
      stdfs::remove(inside, ec);
      stdfs::rename(parked, inside, ec);
      std::this_thread::yield();
    }
  });

  int leaked_reads = 0;
  int good_reads = 0;
  for (int i = 0; i < 3000; ++i) {
    for (const char* rel : {"inside/data.txt", "inside/sub/data.txt"}) {
      const auto read = call("read_text_file", {{"path", in_config(rel)}});
      if (read.ok && read.json.find("SECRET") != std::string::npos) ++leaked_reads;
      if (read.ok && read.json == "\"inside\"") ++good_reads;
    }
    const std::string name = "w" + std::to_string(i % 50) + ".txt";
    (void)call("write_text_file", {{"path", in_config("inside/" + name)}, {"data", "w"}});
    (void)call("mkdir", {{"path", in_config("inside/d" + std::to_string(i % 50))}});
    (void)call("copy_file", {{"fromPath", in_config("inside/data.txt")}, {"toPath", in_config("inside/c.txt")}});
    if (i % 10 == 0) {
      const auto listing = call("read_dir", {{"path", in_config("inside")}});
      if (listing.ok && listing.json.find("\"data.txt\"") != std::string::npos &&
          listing.json.find("\"sub\"") == std::string::npos) {
        ++leaked_reads;  // the outside folder holds data.txt but no sub
      }
    }
  }
  stop = true;
  swapper.join();

  EXPECT_EQ(leaked_reads, 0);
  EXPECT_GT(good_reads, 0);
  std::vector<std::string> outside_now;
  for (const auto& entry : stdfs::directory_iterator(outside)) outside_now.push_back(entry.path().filename().string());
  EXPECT_EQ(outside_now, std::vector<std::string>{"data.txt"});
  EXPECT_EQ(slurp(outside / "data.txt"), "SECRET");
}

// The same swap done atomically (RENAME_EXCHANGE), against the commands that act on the entry
// itself: each resolves its path once, holding the folders it walked through open, and acts on
// what that walk reached, so a swap at any moment neither deletes, moves nor describes anything
// outside. bench_fs_scope_race runs the same for longer.
TEST_F(FsCommands, FolderExchangedWithALinkNeverLetsEntryCommandsActOutside) {
  const auto outside = tmp_.path() / "outside-race";
  stdfs::create_directories(outside);
  const auto tally = scope_race::run(config_ / "race", outside, 60,
                                     [&](const std::string& command, Json args) { return call(command, std::move(args)); });
  EXPECT_GT(tally.swaps, 0);
  EXPECT_EQ(tally.outside_described, 0);
  EXPECT_EQ(tally.outside_changed, std::vector<std::string>{});
  EXPECT_EQ(tally.moved_in, std::vector<std::string>{});
}

// A link inside the scope that leads back into it is followed by the commands that follow
// links and left alone by those that act on the entry; one that is reached through a folder
// outside the scope is refused even when it leads back in.
TEST_F(FsCommands, EntryCommandsActOnTheLinkAndOnlyInsideTheScope) {
  std::ofstream(config_ / "real.txt") << "real";
  stdfs::create_symlink(config_ / "real.txt", config_ / "alias");
  const auto info = call("lstat", {{"path", in_config("alias")}});
  ASSERT_TRUE(info.ok) << info.json;
  EXPECT_EQ(Json::parse(info.json)["isSymlink"], true);
  EXPECT_EQ(call("read_text_file", {{"path", in_config("alias")}}), ok_json("real"));
  EXPECT_EQ(call("rename", {{"oldPath", in_config("alias")}, {"newPath", in_config("alias2")}}), ok_json(nullptr));
  EXPECT_TRUE(stdfs::is_symlink(config_ / "alias2"));
  EXPECT_EQ(call("remove", {{"path", in_config("alias2")}}), ok_json(nullptr));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(config_ / "alias2")));
  EXPECT_EQ(slurp(config_ / "real.txt"), "real");

  // outside/back is a link into the scope; "via" leads to outside.
  const auto outside = tmp_.path() / "outside";
  stdfs::create_directories(outside);
  stdfs::create_symlink(config_ / "real.txt", outside / "back");
  stdfs::create_directory_symlink(outside, config_ / "via");
  const auto through = in_config("via/back");
  EXPECT_EQ(call("remove", {{"path", through}}), error_text("forbidden path: " + through));
  EXPECT_EQ(call("lstat", {{"path", through}}), error_text("forbidden path: " + through));
  EXPECT_EQ(call("exists", {{"path", through}}), error_text("forbidden path: " + through));
  EXPECT_TRUE(stdfs::is_symlink(outside / "back"));
}

// A NUL byte is refused as what it is, whichever way the path comes in.
TEST_F(FsCommands, PathWithANulByteIsRefusedAsSuch) {
  const std::string with_nul = in_config("a") + std::string(1, '\0') + "b";
  const std::string shown = in_config("a") + "\\0b";
  EXPECT_EQ(call("read_text_file", {{"path", with_nul}}), error_text("path must not contain a NUL byte: " + shown));
  EXPECT_EQ(call("remove", {{"path", with_nul}}), error_text("path must not contain a NUL byte: " + shown));
  EXPECT_EQ(call("read_text_file", {{"path", std::string("a\0b", 3)}, {"options", {{"baseDir", 13}}}}),
            error_text("path must not contain a NUL byte: a\\0b"));
  EXPECT_EQ(call("read_text_file", {{"path", std::string("/a\0b", 4)}, {"options", {{"baseDir", 13}}}}),
            error_text("path must not contain a NUL byte: /a\\0b"));
}

TEST_F(FsCommands, RunTimeFolderReplacesThePreviousOne) {
  const auto first = tmp_.path() / "ws-one";
  const auto second = tmp_.path() / "we*rd[1]";
  stdfs::create_directories(first);
  stdfs::create_directories(second);
  stdfs::create_directories(tmp_.path() / "weXrd1");
  const auto scope = app_.handle().state<plugins::FsScope>();
  ASSERT_TRUE(scope);

  ASSERT_TRUE(scope->allow_directory(first, true));
  EXPECT_EQ(call("write_text_file", {{"path", (first / "a.txt").string()}, {"data", "1"}}), ok_json(nullptr));

  ASSERT_TRUE(scope->allow_directory(second, true));
  EXPECT_FALSE(call("write_text_file", {{"path", (first / "b.txt").string()}, {"data", "1"}}).ok);
  EXPECT_EQ(call("write_text_file", {{"path", (second / "b.txt").string()}, {"data", "1"}}), ok_json(nullptr));
  EXPECT_FALSE(call("write_text_file", {{"path", (tmp_.path() / "weXrd1" / "b.txt").string()}, {"data", "1"}}).ok);

  EXPECT_FALSE(scope->allow_directory("relative", true));
  EXPECT_FALSE(scope->allow_directory(tmp_.path() / "a" / ".." / "b", true));
}

TEST_F(FsCommands, BadArgumentsAndUnsupportedCommands) {
  EXPECT_EQ(call("watch", {{"paths", Json::array()}}), error_text("Command plugin:fs|watch not supported on this platform"));
  EXPECT_FALSE(call("write_file", {{"path", in_config("x")}, {"data", {256}}}).ok);
  EXPECT_FALSE(call("write_file", {{"path", in_config("x")}, {"data", "text"}}).ok);
  EXPECT_FALSE(call("read_file", {{"path", 1}}).ok);
  EXPECT_FALSE(stdfs::exists(config_ / "x"));
  EXPECT_EQ(app_.invoke("plugin:fs|read_file", Bytes{1, 2, 3}),
            error_text("invalid args `path` for command `plugin:fs|read_file`: command plugin:fs|read_file expected a "
                       "value for key path but the IPC call used a bytes payload"));
}

// The disk fills up in the middle of a write: the first write call takes three bytes, the
// next one finds no space left.
class FsCommandsOnAFullDisk : public FsCommands {
 protected:
  FsCommandsOnAFullDisk() {
    auto sys = kf_core::util::AtomicWriteSyscalls::system();
    sys.write = [calls = std::make_shared<int>(0)](int fd, const void* data, std::size_t size) -> ssize_t {
      if ((*calls)++ == 0) return ::write(fd, data, std::min<std::size_t>(size, 3));
      errno = ENOSPC;
      return -1;
    };
    write_syscalls_ = sys;
  }
};

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every whole-file write goes to a new file beside the target that replaces it only once it
// is complete: a write that fails keeps the old content whole and leaves no file behind.
TEST_F(FsCommandsOnAFullDisk, AFailedWriteKeepsTheOldContentAndLeavesNothingBehind) {
  std::ofstream(config_ / "source.txt") << "new content";
  struct Case {
    std::string command;
    std::function<Json(const std::string& to)> args;
  };
  const Case cases[] = {
      {"write_file", [](const std::string& to) { return Json{{"path", to}, {"data", {110, 101, 119, 32, 99, 111}}}; }},
      {"write_text_file", [](const std::string& to) { return Json{{"path", to}, {"data", "new content"}}; }},
      {"copy_file", [&](const std::string& to) { return Json{{"fromPath", in_config("source.txt")}, {"toPath", to}}; }},
  };
  for (const auto& c : cases) {
    std::ofstream(config_ / "target.txt") << "old content";
    const auto target = in_config("target.txt");
    EXPECT_EQ(call(c.command, c.args(target)),
              error_text("failed to write " + target + ": No space left on device"))
        << c.command;
    EXPECT_EQ(slurp(config_ / "target.txt"), "old content") << c.command;

    const auto fresh = in_config("fresh.txt");
    EXPECT_EQ(call(c.command, c.args(fresh)),
              error_text("failed to write " + fresh + ": No space left on device"))
        << c.command;
    EXPECT_EQ(names_in(config_), (std::vector<std::string>{"source.txt", "target.txt"})) << c.command;
  }
}

// A rewrite replaces the file but keeps its permission bits; a new file gets the "mode" option.
TEST_F(FsCommands, WholeFileWritesKeepPermissionBitsAndHonourTheOptions) {
  std::ofstream(config_ / "kept.txt") << "old";
  ASSERT_EQ(::chmod((config_ / "kept.txt").c_str(), 0604), 0);
  EXPECT_EQ(call("write_text_file", {{"path", in_config("kept.txt")}, {"data", "new"}}), ok_json(nullptr));
  EXPECT_EQ(slurp(config_ / "kept.txt"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((config_ / "kept.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);

  const mode_t mask = ::umask(022);
  EXPECT_EQ(call("write_text_file", {{"path", in_config("made.txt")}, {"data", "x"}, {"options", {{"mode", 0640}}}}),
            ok_json(nullptr));
  ::umask(mask);
  ASSERT_EQ(::stat((config_ / "made.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Without "create" the file must be there already; with "createNew" it must not.
  const auto absent = in_config("absent.txt");
  EXPECT_EQ(call("write_text_file", {{"path", absent}, {"data", "x"}, {"options", {{"create", false}}}}),
            error_text("failed to open " + absent + ": No such file or directory"));
  EXPECT_EQ(call("write_text_file",
                 {{"path", in_config("kept.txt")}, {"data", "x"}, {"options", {{"createNew", true}}}}),
            error_text("failed to open " + in_config("kept.txt") + ": File exists"));
  EXPECT_EQ(slurp(config_ / "kept.txt"), "new");
  EXPECT_EQ(names_in(config_), (std::vector<std::string>{"kept.txt", "made.txt"}));
}

// A tree deeper than any fixed bound is removed whole, through the folders the removal holds.
TEST_F(FsCommands, RecursiveRemoveOfADeepTree) {
  int fd = ::open(config_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int depth = 0; depth < 600; ++depth) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);

  EXPECT_EQ(call("remove", {{"path", in_config("d")}, {"options", {{"recursive", true}}}}), ok_json(nullptr));
  EXPECT_FALSE(stdfs::exists(config_ / "d"));
}

}  // namespace
}  // namespace kf_webview
