// The service helper: where it is looked for, what is refused before it runs, how it is run
// and how its one JSON document is read. A shell script stands in for the helper.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "rdp/service_helper.hpp"
#include "kf_test/temp_dir.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFakeHelper = KF_SOURCE_DIR "/app/tests/rdp/data/fake-rdp-service-install.sh";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Whether the directory or one above it may be written by other users, or belongs to
// someone but root and us (the helper is refused below such a directory, sticky or not).
bool open_to_others(const fs::path& dir) {
  std::error_code ec;
  for (fs::path at = fs::canonical(dir, ec); !ec; at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) != 0 || (info.st_mode & 0022) != 0) return true;
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return true;
    if (at == at.parent_path()) return false;
  }
  return true;
}

// A user id that is neither root nor ours.
constexpr uid_t kOtherUser = 65534;

// Hands the path (the link itself, not its target) to another user; false when this
// process may not do that (only root may).
bool give_away(const fs::path& path) { return ::lchown(path.c_str(), kOtherUser, kOtherUser) == 0; }

std::string refusal(std::string_view what) {
  return "session error: refusing to run installer helper: " + std::string(what) +
         "; a local user could plant a malicious binary there";
}

// Where the tests' own directory trees go: the build directory, or the home directory when
// the build lies below a world-writable directory such as /tmp.
std::optional<fs::path> closed_base() {
  for (const char* candidate : std::initializer_list<const char*>{KF_BINARY_DIR, std::getenv("HOME")}) {
    if (candidate && *candidate && !open_to_others(candidate)) return fs::path(candidate);
  }
  return std::nullopt;
}

// A directory tree of our own, whose ancestors are not world-writable.
class RdpServiceHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto base = closed_base();
    if (!base) GTEST_SKIP() << "no folder here is closed to other users (build and home both lie below one)";
    sandbox_.emplace(*base, ".kf-rdp-helper");
    root_ = sandbox_->path();
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    bin_ = root_ / "bin";
    make_dir(bin_);
  }
  static void make_dir(const fs::path& dir, mode_t mode = 0755) {
    fs::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
  }

  // The fake helper as <dir>/kelpforge-rdp-service-install, with its behaviour directory.
  fs::path install_helper(const fs::path& dir, mode_t mode = 0755) {
    const fs::path helper = dir / kInstallerHelperName;
    fs::copy_file(kFakeHelper, helper, fs::copy_options::overwrite_existing);
    EXPECT_EQ(::chmod(helper.c_str(), mode), 0);
    make_dir(dir / "fake-helper");
    return helper;
  }
  fs::path install_helper() { return install_helper(bin_); }

  // What the helper does for one sub-command (files beside the helper in dir).
  void behave(std::string_view sub, std::string_view what, std::string_view content, const fs::path& dir = {}) {
    write_file((dir.empty() ? bin_ : dir) / "fake-helper" / fmt_name(sub, what), content);
  }
  static std::string fmt_name(std::string_view sub, std::string_view what) {
    return std::string(sub) + "." + std::string(what);
  }
  std::string calls(const fs::path& dir = {}) { return read_file((dir.empty() ? bin_ : dir) / "fake-helper" / "calls"); }

  ExecutablePath executable_in(const fs::path& dir) {
    return [dir]() -> std::expected<fs::path, std::string> { return dir / "kelpforge"; };
  }
  ExecutablePath executable() { return executable_in(bin_); }

  std::string helper_path() const { return (bin_ / kInstallerHelperName).string(); }

  std::optional<kf_test::TempDir> sandbox_;
  fs::path root_;
  fs::path bin_;
};

std::string error_of(const std::expected<ServiceStatusResult, RdpError>& result) {
  if (result) return "ok";
  EXPECT_EQ(result.error().code(), "session_error");
  return result.error().message();
}

TEST_F(RdpServiceHelper, StatusOutputs) {
  install_helper();
  struct Case {
    std::string stdout_text;
    ServiceStatusResult want;
  };
  const Case cases[] = {
      {R"({"kind":"status","installed":true})", {true, false, "system", ""}},
      {R"({"kind":"status","status":{"running":true,"mode":""}})", {false, true, "", ""}},
      {R"({"kind":"status","status":null})", {false, false, "system", ""}},
      {R"({"kind":"status","status":"up","installed":true})", {false, false, "system", ""}},
      {R"({"kind":"status","installed":false,"status":{"installed":true,"running":true,"mode":"user","detail":"pid 42"}})",
       {true, true, "user", "pid 42"}},
      {R"({"kind":"status","installed":"yes","running":1,"mode":5,"detail":null})", {false, false, "system", ""}},
      {" \n {\"kind\":\"status\",\"detail\":\"d\\u00e9\",\"extra\":[1]} \n", {false, false, "system", "d\u00e9"}},
  };
  for (const auto& c : cases) {
    behave("status", "stdout", c.stdout_text);
    auto result = rdp_service_status(executable());
    ASSERT_TRUE(result.has_value()) << c.stdout_text << ": " << result.error().message();
    EXPECT_EQ(*result, c.want) << c.stdout_text;
  }
  // Run through its canonical path, with one argument and an empty standard input.
  EXPECT_EQ(calls().substr(0, calls().find('\n') + 1), helper_path() + " 1 status []\n");
}

TEST_F(RdpServiceHelper, StatusOfAnotherKind) {
  install_helper();
  struct Case {
    std::string stdout_text;
    std::string want;
  };
  const Case cases[] = {
      {R"({"kind":"Status","installed":true})", R"(unexpected status output: {"installed":true,"kind":"Status"})"},
      {R"({"installed":true})", R"(unexpected status output: {"installed":true})"},
      {R"({"kind":1})", R"(unexpected status output: {"kind":1})"},
      {"[1, 2]", "unexpected status output: [1,2]"},
      {"\"status\"", "unexpected status output: \"status\""},
      {R"({"z":"\u00e9","kind":"installed"})", "unexpected status output: {\"kind\":\"installed\",\"z\":\"\u00e9\"}"},
  };
  for (const auto& c : cases) {
    behave("status", "stdout", c.stdout_text);
    EXPECT_EQ(error_of(rdp_service_status(executable())), "session error: " + c.want);
  }
}

TEST_F(RdpServiceHelper, OutputThatIsNoJson) {
  install_helper();
  // Exit 0: the reader's message and the whole standard output, not trimmed, made UTF-8.
  for (std::string text : {std::string("{\"kind\":\"status\"}\ntrailing"), std::string(""), std::string(" not json\xFF\n")}) {
    behave("status", "stdout", text);
    const std::string message = error_of(rdp_service_status(executable()));
    EXPECT_TRUE(message.starts_with("session error: parse installer helper output: ")) << message;
    std::string shown = text;
    if (auto bad = shown.find('\xFF'); bad != std::string::npos) shown.replace(bad, 1, "\uFFFD");
    EXPECT_TRUE(message.ends_with("; stdout was: " + shown)) << message;
  }
}

TEST_F(RdpServiceHelper, ExitStatusAndStandardError) {
  install_helper();
  // Status 2, nothing on standard output, one word on standard error.
  behave("status", "exit", "2");
  behave("status", "stderr", "word\n");
  EXPECT_EQ(error_of(rdp_service_status(executable())), "session error: installer helper exited Some(2): word");

  // Ended by a signal: None, standard error trimmed.
  fs::remove(bin_ / "fake-helper" / "status.exit");
  behave("status", "signal", "KILL");
  behave("status", "stderr", "  going \xFF down \n\t");
  EXPECT_EQ(error_of(rdp_service_status(executable())), "session error: installer helper exited None: going \uFFFD down");

  // A JSON document is used whatever the exit status.
  fs::remove(bin_ / "fake-helper" / "status.signal");
  behave("status", "exit", "3");
  behave("status", "stdout", R"({"kind":"status","running":true})");
  auto result = rdp_service_status(executable());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(*result, (ServiceStatusResult{false, true, "system", ""}));
}

TEST_F(RdpServiceHelper, InstallThenStatus) {
  install_helper();
  behave("install", "stdout", R"({"kind":"installed","note":"x"})");
  behave("status", "stdout", R"({"kind":"status","status":{"installed":true,"running":true,"mode":"system","detail":"ok"}})");
  auto result = rdp_service_install(executable());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(*result, (ServiceStatusResult{true, true, "system", "ok"}));
  EXPECT_EQ(calls(), helper_path() + " 1 install []\n" + helper_path() + " 1 status []\n");

  const nlohmann::ordered_json answer = *result;
  EXPECT_EQ(answer.dump(), R"({"installed":true,"running":true,"mode":"system","detail":"ok"})");
}

TEST_F(RdpServiceHelper, InstallAndUninstallOutcomes) {
  install_helper();
  behave("status", "stdout", R"({"kind":"status"})");
  struct Case {
    bool install;
    std::string stdout_text;
    std::string exit_status;
    std::string want;
  };
  const Case cases[] = {
      {true, R"({"kind":"error","message":"needs admin"})", "1", "install failed: needs admin"},
      {true, R"({"kind":"error"})", "0", "install failed: (no message)"},
      {true, R"({"kind":"error","message":7})", "0", "install failed: (no message)"},
      {true, R"({"kind":"uninstalled"})", "0", R"(unexpected installer output: Some("uninstalled"))"},
      {true, R"({"kind":"we\"ird\\\t"})", "0", R"(unexpected installer output: Some("we\"ird\\\t"))"},
      {true, R"({"kind":"Installed"})", "0", R"(unexpected installer output: Some("Installed"))"},
      {true, R"({"kind":3})", "0", "unexpected installer output: None"},
      {true, R"({"status":"installed"})", "0", "unexpected installer output: None"},
      {true, "[]", "0", "unexpected installer output: None"},
      {false, R"({"kind":"error","message":"busy"})", "0", "uninstall failed: busy"},
      {false, R"({"kind":"installed"})", "0", R"(unexpected installer output: Some("installed"))"},
  };
  for (const auto& c : cases) {
    const std::string sub = c.install ? "install" : "uninstall";
    behave(sub, "stdout", c.stdout_text);
    behave(sub, "exit", c.exit_status);
    fs::remove(bin_ / "fake-helper" / "calls");
    auto result = c.install ? rdp_service_install(executable()) : rdp_service_uninstall(executable());
    EXPECT_EQ(error_of(result), "session error: " + c.want) << c.stdout_text;
    // No status run after a failure.
    EXPECT_EQ(calls(), helper_path() + " 1 " + sub + " []\n");
  }

  behave("uninstall", "stdout", R"({"kind":"uninstalled"})");
  behave("uninstall", "exit", "0");
  EXPECT_TRUE(rdp_service_uninstall(executable()).has_value());
}

TEST_F(RdpServiceHelper, AFailingStatusAfterInstallFailsTheCommand) {
  install_helper();
  behave("install", "stdout", R"({"kind":"installed"})");
  behave("status", "exit", "2");
  behave("status", "stderr", "status broke\n");
  EXPECT_EQ(error_of(rdp_service_install(executable())), "session error: installer helper exited Some(2): status broke");
  EXPECT_EQ(calls(), helper_path() + " 1 install []\n" + helper_path() + " 1 status []\n");
}

TEST_F(RdpServiceHelper, NoHelperBesideTheExecutable) {
  const std::string want = "session error: installer helper not found at " + helper_path();
  EXPECT_EQ(error_of(rdp_service_status(executable())), want);
  EXPECT_EQ(error_of(rdp_service_install(executable())), want);
  EXPECT_EQ(error_of(rdp_service_uninstall(executable())), want);

  // A link to nothing is not found either.
  fs::create_symlink(root_ / "nowhere", bin_ / kInstallerHelperName);
  EXPECT_EQ(error_of(rdp_service_status(executable())), want);
}

TEST_F(RdpServiceHelper, TheExecutablesOwnPath) {
  const ExecutablePath failing = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("No such file or directory (os error 2)"));
  };
  EXPECT_EQ(error_of(rdp_service_status(failing)), "session error: current_exe: No such file or directory (os error 2)");
  const ExecutablePath at_root = []() -> std::expected<fs::path, std::string> { return fs::path("/"); };
  EXPECT_EQ(error_of(rdp_service_status(at_root)), "session error: current_exe has no parent");

  // The product's own lookup finds this test program.
  auto self = current_executable();
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(self->is_absolute());
  EXPECT_EQ(self->filename(), "kelpforge_app_tests");
}

TEST_F(RdpServiceHelper, WritableDirectoriesAboveTheHelper) {
  install_helper();
  behave("status", "stdout", R"({"kind":"status"})");

  ASSERT_EQ(::chmod(bin_.c_str(), 0705), 0);
  EXPECT_TRUE(rdp_service_status(executable()).has_value());

  // Writable by everyone, or by a group (another member could plant a program there too).
  struct Case {
    fs::path dir;
    mode_t mode;
    std::string want;
  };
  const Case cases[] = {
      {bin_, 01777, "directory " + bin_.string() + " is world-writable (mode 1777)"},
      {bin_, 0777, "directory " + bin_.string() + " is world-writable (mode 777)"},
      {bin_, 0757, "directory " + bin_.string() + " is world-writable (mode 757)"},
      {root_, 0777, "directory " + root_.string() + " is world-writable (mode 777)"},
      {bin_, 0775, "directory " + bin_.string() + " is group-writable (mode 775)"},
      {bin_, 03770, "directory " + bin_.string() + " is group-writable (mode 3770)"},
      {root_, 0775, "directory " + root_.string() + " is group-writable (mode 775)"},
  };
  for (const auto& c : cases) {
    fs::remove(bin_ / "fake-helper" / "calls");
    ASSERT_EQ(::chmod(c.dir.c_str(), c.mode), 0);
    EXPECT_EQ(error_of(rdp_service_status(executable())), refusal(c.want));
    EXPECT_FALSE(fs::exists(bin_ / "fake-helper" / "calls"));  // nothing ran
    ASSERT_EQ(::chmod(c.dir.c_str(), 0755), 0);
  }
}

TEST_F(RdpServiceHelper, AHelperOthersMayRewriteIsRefused) {
  const fs::path helper = install_helper();
  behave("status", "stdout", R"({"kind":"status"})");
  struct Case {
    mode_t mode;
    std::string want;
  };
  const Case cases[] = {
      {0777, "file " + helper.string() + " is world-writable (mode 777)"},
      {0757, "file " + helper.string() + " is world-writable (mode 757)"},
      {0775, "file " + helper.string() + " is group-writable (mode 775)"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(helper.c_str(), c.mode), 0);
    EXPECT_EQ(error_of(rdp_service_status(executable())), refusal(c.want));
    EXPECT_FALSE(fs::exists(bin_ / "fake-helper" / "calls"));
  }
  ASSERT_EQ(::chmod(helper.c_str(), 0500), 0);
  EXPECT_TRUE(rdp_service_status(executable()).has_value());
}

TEST_F(RdpServiceHelper, WhatAnotherUserOwnsIsRefused) {
  // Another user may replace a link, a file or a folder of theirs at will.
  const fs::path helper = install_helper();
  behave("status", "stdout", R"({"kind":"status"})");
  if (!give_away(helper)) GTEST_SKIP() << "this process may not hand files to another user";
  EXPECT_EQ(error_of(rdp_service_status(executable())),
            refusal("file " + helper.string() + " is owned by another user (uid 65534)"));
  ASSERT_EQ(::lchown(helper.c_str(), ::geteuid(), ::getegid()), 0);

  ASSERT_TRUE(give_away(bin_));
  EXPECT_EQ(error_of(rdp_service_status(executable())),
            refusal("directory " + bin_.string() + " is owned by another user (uid 65534)"));
  ASSERT_EQ(::lchown(bin_.c_str(), ::geteuid(), ::getegid()), 0);

  ASSERT_TRUE(give_away(root_));
  EXPECT_EQ(error_of(rdp_service_status(executable())),
            refusal("directory " + root_.string() + " is owned by another user (uid 65534)"));
  ASSERT_EQ(::lchown(root_.c_str(), ::geteuid(), ::getegid()), 0);

  EXPECT_FALSE(fs::exists(bin_ / "fake-helper" / "calls"));
  EXPECT_TRUE(rdp_service_status(executable()).has_value());
}

TEST_F(RdpServiceHelper, ALinkAnotherUserOwnsIsRefusedWhereverItPoints) {
  // The application sits in a folder anyone may write to (sticky, like /tmp); another user
  // left a link there under the helper's name, to a program of their own in a closed folder.
  const fs::path shared = root_ / "shared";
  make_dir(shared, 01777);
  const fs::path theirs = root_ / "theirs";
  make_dir(theirs);
  const fs::path their_program = install_helper(theirs);
  behave("status", "stdout", R"({"kind":"status","installed":true})", theirs);
  const fs::path link = shared / kInstallerHelperName;
  fs::create_symlink(their_program, link);
  if (!give_away(link)) GTEST_SKIP() << "this process may not hand files to another user";
  ASSERT_TRUE(give_away(their_program));
  ASSERT_TRUE(give_away(theirs));

  EXPECT_EQ(error_of(rdp_service_status(executable_in(shared))),
            refusal("link " + link.string() + " is owned by another user (uid 65534)"));
  EXPECT_FALSE(fs::exists(theirs / "fake-helper" / "calls"));

  // Even to our own helper, and also as a later link of a chain.
  const fs::path ours = install_helper(bin_);
  behave("status", "stdout", R"({"kind":"status","installed":true})");
  fs::remove(link);
  fs::create_symlink(ours, link);
  ASSERT_TRUE(give_away(link));
  EXPECT_EQ(error_of(rdp_service_status(executable_in(shared))),
            refusal("link " + link.string() + " is owned by another user (uid 65534)"));

  const fs::path first = root_ / "first";
  make_dir(first);
  fs::create_symlink(link, first / kInstallerHelperName);
  EXPECT_EQ(error_of(rdp_service_status(executable_in(first))),
            refusal("link " + link.string() + " is owned by another user (uid 65534)"));

  // A folder on the way that is a link of theirs counts as much.
  fs::remove(link);
  fs::create_symlink(ours, link);
  const fs::path via = root_ / "via";
  fs::create_symlink(bin_, via);
  ASSERT_TRUE(give_away(via));
  fs::remove(first / kInstallerHelperName);
  fs::create_symlink(via / kInstallerHelperName, first / kInstallerHelperName);
  EXPECT_EQ(error_of(rdp_service_status(executable_in(first))),
            refusal("link " + via.string() + " is owned by another user (uid 65534)"));
  EXPECT_FALSE(fs::exists(bin_ / "fake-helper" / "calls"));

  // Our own link in the shared folder, to our own helper, runs.
  auto result = rdp_service_status(executable_in(shared));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->installed);
}

TEST_F(RdpServiceHelper, ALinkRunsItsTargetAndOnlyTheTargetsDirectoriesAreChecked) {
  const fs::path real = root_ / "real";
  make_dir(real);
  const fs::path target = install_helper(real);
  behave("status", "stdout", R"({"kind":"status","installed":true})", real);
  // The link sits in a directory anyone may write to (sticky, so only we may replace our
  // link there); the helper it points at does not.
  const fs::path links = root_ / "links";
  make_dir(links, 01777);
  fs::create_symlink(target, links / kInstallerHelperName);

  auto result = rdp_service_status(executable_in(links));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->installed);
  EXPECT_EQ(calls(real), target.string() + " 1 status []\n");

  // And the other way round: a link into a writable directory is refused by the target's.
  ASSERT_EQ(::chmod(links.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(real.c_str(), 0777), 0);
  EXPECT_EQ(error_of(rdp_service_status(executable_in(links))),
            refusal("directory " + real.string() + " is world-writable (mode 777)"));
  ASSERT_EQ(::chmod(real.c_str(), 0755), 0);
}

TEST_F(RdpServiceHelper, ALinkInAFolderOthersMayChangeIsRefused) {
  // Whoever may change the folder that holds a link may put another link in its place: the
  // folder must be closed like the helper's own, unless it is sticky and the link is ours.
  const fs::path real = root_ / "real";
  make_dir(real);
  install_helper(real);
  behave("status", "stdout", R"({"kind":"status","installed":true})", real);
  const fs::path links = root_ / "links";
  make_dir(links);
  fs::create_symlink(real / kInstallerHelperName, links / kInstallerHelperName);
  // A chain: a closed folder's link leads to the link in the folder under test.
  const fs::path first = root_ / "first";
  make_dir(first);
  fs::create_symlink(links / kInstallerHelperName, first / kInstallerHelperName);

  struct Case {
    mode_t mode;
    bool theirs;
    std::string want;  // "ok": the helper runs
  };
  const std::string dir = "directory " + links.string();
  const Case cases[] = {
      {0755, false, "ok"},
      {01777, false, "ok"},
      {01775, false, "ok"},
      {0777, false, dir + " is world-writable (mode 777)"},
      {0757, false, dir + " is world-writable (mode 757)"},
      {0775, false, dir + " is group-writable (mode 775)"},
      {0755, true, dir + " is owned by another user (uid 65534)"},
      {01777, true, dir + " is owned by another user (uid 65534)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_EQ(::chmod(links.c_str(), c.mode), 0);
    if (c.theirs && !give_away(links)) GTEST_SKIP() << "this process may not hand files to another user";
    for (const fs::path& exe_dir : {links, first}) {
      fs::remove(real / "fake-helper" / "calls");
      const std::string got = error_of(rdp_service_status(executable_in(exe_dir)));
      EXPECT_EQ(got, c.want == "ok" ? "ok" : refusal(c.want)) << exe_dir;
      EXPECT_EQ(fs::exists(real / "fake-helper" / "calls"), c.want == "ok");
    }
    ASSERT_EQ(::lchown(links.c_str(), ::geteuid(), ::getegid()), 0);
  }
}

TEST_F(RdpServiceHelper, ALinkSwappedWhileRequestsRunNeverRunsTheOtherPick) {
  // In a sticky folder open to all, another user keeps exchanging their own link (to a
  // program they chose, in a folder they cannot change: think of a system program) with
  // ours. A request is refused or runs our helper; never their pick.
  const fs::path ours = install_helper(bin_);
  behave("status", "stdout", R"({"kind":"status","installed":true})");
  const fs::path pick_dir = root_ / "pick";
  make_dir(pick_dir);
  const fs::path pick = install_helper(pick_dir);
  behave("status", "stdout", R"({"kind":"status","installed":true})", pick_dir);
  const fs::path shared = root_ / "shared";
  make_dir(shared, 01777);
  const fs::path link = shared / kInstallerHelperName;
  const fs::path their_link = shared / "theirs";
  fs::create_symlink(ours, link);
  fs::create_symlink(pick, their_link);
  if (!give_away(their_link)) GTEST_SKIP() << "this process may not hand files to another user";

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) {
      (void)::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, their_link.c_str(), RENAME_EXCHANGE);
    }
  });
  const std::string refused = refusal("link " + link.string() + " is owned by another user (uid 65534)");
  int ran = 0;
  int other = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int i = 0; i < 400 && std::chrono::steady_clock::now() < until; ++i) {
    const std::string got = error_of(rdp_service_status(executable_in(shared)));
    if (got == "ok") {
      ++ran;
    } else if (got != refused) {
      ++other;  // a link met mid-exchange may be missing for a moment
      EXPECT_TRUE(got.starts_with("session error: installer helper not found at ") ||
                  got.starts_with("session error: resolve installer helper path: "))
          << got;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_FALSE(fs::exists(pick_dir / "fake-helper" / "calls")) << read_file(pick_dir / "fake-helper" / "calls");
  RecordProperty("runs", ran);
  RecordProperty("missing", other);
}

TEST_F(RdpServiceHelper, OutputBeyondTheCapIsAnError) {
  install_helper();
  const std::string document = R"({"kind":"status","installed":true})";
  // A document padded to exactly the cap is read; one byte more, whatever it is, is not.
  behave("status", "stdout", document + std::string(kHelperOutputCap - document.size(), ' '));
  auto at_cap = rdp_service_status(executable());
  ASSERT_TRUE(at_cap.has_value()) << at_cap.error().message().substr(0, 200);
  EXPECT_TRUE(at_cap->installed);

  const std::string over = "session error: installer helper output exceeds cap of 4194304 bytes";
  behave("status", "stdout", document + std::string(kHelperOutputCap - document.size(), ' ') + " ");
  EXPECT_EQ(error_of(rdp_service_status(executable())), over);
  behave("status", "stdout", document + std::string(5 * 1024 * 1024, ' ') + "garbage");
  EXPECT_EQ(error_of(rdp_service_status(executable())), over);
  // Also when the helper failed.
  behave("status", "exit", "1");
  EXPECT_EQ(error_of(rdp_service_status(executable())), over);
}

TEST_F(RdpServiceHelper, AHelperThatCannotStart) {
  install_helper(bin_, 0644);
  EXPECT_EQ(error_of(rdp_service_status(executable())),
            "session error: spawn installer helper: Permission denied (os error 13)");
}

TEST_F(RdpServiceHelper, SomethingLeftRunningWithTheStreamsOpenDoesNotHoldTheAnswer) {
  install_helper();
  behave("status", "stdout", R"({"kind":"status","running":true})");
  behave("status", "background", "");
  const auto started = std::chrono::steady_clock::now();
  auto result = rdp_service_status(executable());
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string pid_text = read_file(bin_ / "fake-helper" / "background.pid");
  if (const pid_t pid = static_cast<pid_t>(std::atoi(pid_text.c_str())); pid > 0) ::kill(pid, SIGKILL);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->running);
  // The sleeper runs for a minute; the answer came when the helper itself had exited.
  EXPECT_LT(took, std::chrono::seconds(45));
}

}  // namespace
}  // namespace kelpforge_app_lib::rdp::commands
