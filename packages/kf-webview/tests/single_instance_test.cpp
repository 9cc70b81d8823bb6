// The single-instance guard over a real Unix-domain socket in a temporary directory.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "kf_webview/plugins/single_instance.hpp"
#include "test_app.hpp"
#include "kf_test/scoped_env.hpp"
#include "kf_test/temp_dir.hpp"

namespace kf_webview::plugins {
namespace {

namespace fs = std::filesystem;
using kf_webview::testing::RunningApp;
using kf_webview::testing::test_context;

using kf_test::TempDir;

struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Handover> launches;

  void add(Handover h) {
    {
      std::scoped_lock lock(mutex);
      launches.push_back(std::move(h));
    }
    changed.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return launches.size() >= count; });
  }
};

std::unique_ptr<SingleInstancePlugin> plugin_for(const std::string& path, std::shared_ptr<Received> received,
                                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
                                                 std::vector<std::string> fallbacks = {}) {
  return std::make_unique<SingleInstancePlugin>(
      [received](AppHandle, std::vector<std::string> args, std::string cwd) {
        received->add({std::move(args), std::move(cwd)});
      },
      SingleInstanceOptions{path, timeout, std::move(fallbacks)});
}

// A later launch: builds with the plug-in alone and reports whether it handed over.
bool later_launch(const std::string& path, std::vector<std::string> args, std::string cwd,
                  std::vector<std::string> fallbacks = {}) {
  Builder builder;
  builder.plugin(plugin_for(path, std::make_shared<Received>(), std::chrono::milliseconds(2000), std::move(fallbacks)));
  auto built = builder.build(test_context(), std::make_unique<headless::HeadlessBackend>(), {std::move(args), std::move(cwd)});
  EXPECT_TRUE(built.has_value());
  return built && built->handed_over();
}

int connect_raw(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

TEST(SingleInstance, SecondLaunchHandsOverArgumentsAndWorkingDirectory) {
  TempDir dir;
  const auto path = (dir.path() / "app_si.sock").string();
  auto received = std::make_shared<Received>();
  Builder builder;
  builder.plugin(plugin_for(path, received));
  RunningApp first;
  first.start(std::move(builder));
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);

  EXPECT_TRUE(later_launch(path, {"/usr/bin/app", "--flag", "kelpforge://rdp/1"}, "/home/u"));
  EXPECT_TRUE(later_launch(path, {"/usr/bin/app", std::string("bad\xff" "utf8")}, "/"));
  ASSERT_TRUE(received->wait_for(2));
  EXPECT_EQ(received->launches[0], (Handover{{"/usr/bin/app", "--flag", "kelpforge://rdp/1"}, "/home/u"}));
  EXPECT_EQ(received->launches[1].args[1], "bad\xEF\xBF\xBD" "utf8");

  // The orderly end removes the socket path.
  first.on_main([&] { first.backend().request_close("main"); });
  ASSERT_EQ(first.wait_for_exit(), 0);
  EXPECT_FALSE(fs::exists(path));
}

TEST(SingleInstance, StaleSocketIsTakenOver) {
  TempDir dir;
  const auto path = (dir.path() / "app_si.sock").string();
  {
    // A socket file whose owner is gone: bound, never listening, closed.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto received = std::make_shared<Received>();
  Builder builder;
  auto plugin = plugin_for(path, received);
  auto* raw = plugin.get();
  builder.plugin(std::move(plugin));
  RunningApp first;
  first.start(std::move(builder));
  EXPECT_EQ(raw->listening_path(), path);
  EXPECT_TRUE(later_launch(path, {"/usr/bin/app", "kelpforge://nav/x"}, "/tmp"));
  ASSERT_TRUE(received->wait_for(1));
}

TEST(SingleInstance, NonSocketAtThePathIsLeftAloneAndTheGuardIsOff) {
  TempDir dir;
  const auto path = (dir.path() / "app_si.sock").string();
  std::ofstream(path) << "keep me";
  auto received = std::make_shared<Received>();
  Builder builder;
  auto plugin = plugin_for(path, received);
  auto* raw = plugin.get();
  builder.plugin(std::move(plugin));
  RunningApp first;
  first.start(std::move(builder));
  EXPECT_TRUE(raw->listening_path().empty());
  std::ifstream in(path);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
  // A later launch also runs on its own.
  EXPECT_FALSE(later_launch(path, {"/usr/bin/app"}, "/"));
}

TEST(SingleInstance, OversizeAndSlowAndMalformedPeersAreDropped) {
  TempDir dir;
  const auto path = (dir.path() / "app_si.sock").string();
  auto received = std::make_shared<Received>();
  Builder builder;
  builder.plugin(plugin_for(path, received, std::chrono::milliseconds(300)));
  RunningApp first;
  first.start(std::move(builder));

  int slow = connect_raw(path);  // sends nothing, keeps the connection open
  int big = connect_raw(path);
  const std::string huge = encode_handover({{std::string(kMaxHandoverBytes, 'a')}, "/"});
  (void)::send(big, huge.data(), huge.size(), MSG_NOSIGNAL);
  ::shutdown(big, SHUT_WR);
  int junk = connect_raw(path);
  (void)::send(junk, "{\"args\":1}", 10, MSG_NOSIGNAL);
  ::shutdown(junk, SHUT_WR);

  EXPECT_TRUE(later_launch(path, {"/usr/bin/app", "after"}, "/"));
  ASSERT_TRUE(received->wait_for(1));
  EXPECT_EQ(received->launches.size(), 1u);
  EXPECT_EQ(received->launches[0].args, (std::vector<std::string>{"/usr/bin/app", "after"}));
  ::close(slow);
  ::close(big);
  ::close(junk);
}

TEST(SingleInstance, SocketPathRule) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(single_instance_socket_path("ai.kelpforge.app", nullptr), "/tmp/ai_kelpforge_app_si.sock");
  EXPECT_EQ(single_instance_socket_path("x.y-z", nullptr), "/tmp/x_y_z_si.sock");
  EXPECT_EQ(single_instance_socket_path("x.y-z", dir.path().c_str()), (dir.path() / "x_y_z_si.sock").string());
  ::chmod(dir.path().c_str(), 0755);  // readable by others: not private, not used
  EXPECT_EQ(single_instance_socket_path("x.y-z", dir.path().c_str()), "/tmp/x_y_z_si.sock");
  EXPECT_EQ(single_instance_socket_path("x.y-z", "relative/dir"), "/tmp/x_y_z_si.sock");
}

// The longest path a Unix-domain socket address holds, terminator excluded.
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un{}.sun_path) - 1;

// A private runtime folder whose own path is `length` bytes long.
fs::path private_folder_of_length(const fs::path& base, std::size_t length) {
  fs::path dir = base;
  while (dir.string().size() + 1 < length) {
    const std::size_t room = length - dir.string().size() - 1;
    dir /= std::string(std::min<std::size_t>(room, 40), 'r');
  }
  fs::create_directories(dir);
  for (fs::path p = dir; p != base; p = p.parent_path()) ::chmod(p.c_str(), 0700);
  return dir;
}

TEST(SingleInstance, LongRuntimeFolderNeverTurnsTheGuardOff) {
  TempDir base;
  ::chmod(base.path().c_str(), 0700);
  const std::string id = "test.example.app";
  struct Case {
    std::size_t folder_length;
    bool stays_in_folder;  // the short name in the same private folder still fits
  };
  for (const Case& c : {Case{85, true}, Case{90, true}, Case{kMaxSocketPath - 10, false},
                        Case{kMaxSocketPath + 20, false}}) {
    const fs::path dir = private_folder_of_length(base.path(), c.folder_length);
    ASSERT_EQ(dir.string().size(), c.folder_length);
    const std::string path = single_instance_socket_path(id, dir.c_str());
    EXPECT_LE(path.size(), kMaxSocketPath) << path;
    if (c.stays_in_folder) {
      EXPECT_EQ(fs::path(path).parent_path(), dir) << path;
    } else {
      EXPECT_EQ(path, "/tmp/test_example_app_si.sock");
    }
    // The same environment gives the same path, so a later launch finds the first.
    EXPECT_EQ(single_instance_socket_path(id, dir.c_str()), path);
  }
  // A short name that still does not fit next to a very long identifier.
  const std::string long_id(200, 'a');
  EXPECT_LE(single_instance_socket_path(long_id, nullptr).size(), kMaxSocketPath);
  EXPECT_TRUE(single_instance_socket_path(long_id, nullptr).starts_with("/tmp/"));

  // End to end: the first launch listens in the long folder, a later launch hands over.
  const fs::path dir = private_folder_of_length(base.path() / "e2e", 88);
  auto received = std::make_shared<Received>();
  RunningApp first;
  {
    kf_test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.string());
    Builder builder;
    auto plugin = plugin_for("", received);
    auto* raw = plugin.get();
    builder.plugin(std::move(plugin));
    first.start(std::move(builder));
    EXPECT_FALSE(raw->listening_path().empty());
    EXPECT_EQ(fs::path(raw->listening_path()).parent_path(), dir);
    EXPECT_TRUE(later_launch("", {"/usr/bin/app", "kelpforge://nav/long"}, "/"));
  }
  ASSERT_TRUE(received->wait_for(1));
  EXPECT_EQ(received->launches[0].args, (std::vector<std::string>{"/usr/bin/app", "kelpforge://nav/long"}));
}

TEST(SingleInstance, SocketFormsInTheOrderLaunchesTryThem) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0700);
  const std::string full = "x_y_z_si.sock";
  const std::string short_name = single_instance_socket_paths("x.y-z", nullptr).back().substr(5);
  EXPECT_TRUE(short_name.starts_with("kf-") && short_name.ends_with(".sock") && short_name.size() == 16) << short_name;
  EXPECT_EQ(single_instance_socket_paths("x.y-z", nullptr),
            (std::vector<std::string>{"/tmp/" + full, "/tmp/" + short_name}));
  EXPECT_EQ(single_instance_socket_paths("x.y-z", dir.path().c_str()),
            (std::vector<std::string>{(dir.path() / full).string(), (dir.path() / short_name).string(),
                                      "/tmp/" + full, "/tmp/" + short_name}));
}

// Builds an instance with the plug-in alone; the plug-in stays reachable through `plugin`.
struct Instance {
  std::optional<App> app;
  SingleInstancePlugin* plugin = nullptr;
  bool handed_over = false;
};

Instance launch_instance(const std::vector<std::string>& paths, std::shared_ptr<Received> received,
                         std::vector<std::string> args) {
  Builder builder;
  auto plugin = plugin_for(paths.front(), std::move(received), std::chrono::milliseconds(2000),
                           std::vector<std::string>(paths.begin() + 1, paths.end()));
  Instance instance;
  instance.plugin = plugin.get();
  builder.plugin(std::move(plugin));
  auto built = builder.build(test_context(), std::make_unique<headless::HeadlessBackend>(), {std::move(args), "/"});
  EXPECT_TRUE(built.has_value());
  if (!built) return instance;
  instance.handed_over = built->handed_over();
  instance.app.emplace(std::move(*built));
  return instance;
}

TEST(SingleInstance, AFormThatCannotBeUsedGivesWayToTheNext) {
  // What a launch meets at the first form: a folder it cannot create a file in (reached here
  // through a missing folder and through a file in a folder's place, since the tests run as
  // root), another user's file squatting on the name, another user's lock file beside it.
  TempDir dir;
  const fs::path next = dir.path() / "next.sock";
  const fs::path squatted = dir.path() / "squatted.sock";
  std::ofstream(dir.path() / "plain") << "a file";
  std::ofstream(squatted) << "theirs";
  (void)::chown(squatted.c_str(), 65534, 65534);
  const fs::path locked = dir.path() / "locked.sock";
  std::ofstream(locked.string() + ".lock") << "";
  const bool other_user = ::chown((locked.string() + ".lock").c_str(), 65534, 65534) == 0;

  struct Case {
    std::string first;
    std::string what;
  };
  std::vector<Case> cases = {
      {(dir.path() / "missing" / "a.sock").string(), "a folder that cannot be written"},
      {(dir.path() / "plain" / "a.sock").string(), "a file where the folder should be"},
      {squatted.string(), "another user's file at the name"},
  };
  if (other_user) cases.push_back({locked.string(), "another user's lock file"});
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> paths{c.first, next.string()};
    auto received = std::make_shared<Received>();
    Instance first = launch_instance(paths, received, {"/usr/bin/app"});
    ASSERT_FALSE(first.handed_over);
    EXPECT_EQ(first.plugin->listening_path(), next.string());
    const std::string link = "kelpforge://nav/" + std::to_string(++round);
    Instance later = launch_instance(paths, std::make_shared<Received>(), {"/usr/bin/app", link});
    EXPECT_TRUE(later.handed_over);
    ASSERT_TRUE(received->wait_for(1));
    EXPECT_EQ(received->launches[0].args, (std::vector<std::string>{"/usr/bin/app", link}));
  }
  std::ifstream in(squatted);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "theirs");
}

TEST(SingleInstance, SimultaneousStartsEndWithOneInstanceAndEveryLinkDelivered) {
  // Launches of one round start together (one barrier); each round begins with the socket the
  // last round's instance left behind, as after a crash.
  TempDir dir;
  const std::vector<std::string> paths{(dir.path() / "app_si.sock").string(), (dir.path() / "short.sock").string()};
  constexpr int kLaunches = 8;
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::shared_ptr<Received>> received;
    for (int i = 0; i < kLaunches; ++i) received.push_back(std::make_shared<Received>());
    std::vector<Instance> instances(kLaunches);
    std::atomic<int> waiting{kLaunches};
    std::vector<std::thread> threads;
    for (int i = 0; i < kLaunches; ++i) {
      threads.emplace_back([&, i] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        instances[static_cast<std::size_t>(i)] =
            launch_instance(paths, received[static_cast<std::size_t>(i)],
                            {"/usr/bin/app", "kelpforge://nav/" + std::to_string(round) + "-" + std::to_string(i)});
      });
    }
    for (auto& t : threads) t.join();
    std::vector<int> listening;
    for (int i = 0; i < kLaunches; ++i) {
      if (!instances[static_cast<std::size_t>(i)].handed_over) listening.push_back(i);
    }
    ASSERT_EQ(listening.size(), 1u) << "instances running side by side";
    auto& got = *received[static_cast<std::size_t>(listening[0])];
    ASSERT_TRUE(got.wait_for(kLaunches - 1));
    std::vector<std::string> links;
    for (const auto& h : got.launches) links.push_back(h.args.at(1));
    std::sort(links.begin(), links.end());
    std::vector<std::string> want;
    for (int i = 0; i < kLaunches; ++i) {
      if (i != listening[0]) want.push_back("kelpforge://nav/" + std::to_string(round) + "-" + std::to_string(i));
    }
    EXPECT_EQ(links, want);
  }
}

TEST(SingleInstance, HandoverMessage) {
  const Handover h{{"/bin/app", "kelpforge://open?a=\"b\""}, "/home/u"};
  EXPECT_EQ(decode_handover(encode_handover(h)), h);
  EXPECT_EQ(decode_handover("{}"), std::nullopt);
  EXPECT_EQ(decode_handover(R"({"args":["a"],"cwd":1})"), std::nullopt);
  EXPECT_EQ(decode_handover(R"({"args":["a",2],"cwd":"/"})"), std::nullopt);
  EXPECT_EQ(decode_handover(R"({"args":[],"args":[],"cwd":"/"})"), std::nullopt);
  EXPECT_EQ(decode_handover("not json"), std::nullopt);
}

}  // namespace
}  // namespace kf_webview::plugins
