// The single-instance guard over a real Unix-domain socket in a temporary directory.

#include <poll.h>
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
#include <functional>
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

// The plug-in's callback adds each launch here while the test thread waits for it. Tests hold it
// through a shared_ptr, because the callback keeps its own reference and may outlive the scope
// that made the object.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Handover> launches;

  void add(Handover h) {
    {
      // The lock ends before the notification, so a woken waiter does not run straight into a
      // mutex that is still held.
      std::scoped_lock lock(mutex);
      launches.push_back(std::move(h));
    }
    changed.notify_all();
  }
  // Returns true once at least `count` launches are in, and false after 20 seconds. The predicate
  // also covers launches that came before the wait began. Tests read `launches` without the lock
  // afterwards, so they should first wait for the full number they expect.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return launches.size() >= count; });
  }
};

// An empty `path` leaves the plug-in to work out the socket path itself. The own folder and the
// size cap keep their defaults here; build_with takes the full options.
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
  // The receiver is a throwaway: a launch that is handed over must show up at the first instance,
  // never in this one.
  builder.plugin(plugin_for(path, std::make_shared<Received>(), std::chrono::milliseconds(2000), std::move(fallbacks)));
  auto built = builder.build(test_context(), std::make_unique<headless::HeadlessBackend>(), {std::move(args), std::move(cwd)});
  EXPECT_TRUE(built.has_value());
  // A failed build also gives false, but the expectation above has by then marked the test as
  // failed.
  return built && built->handed_over();
}

// A bare client that knows nothing of the hand-over protocol. The caller closes the descriptor,
// and the path must fit into sun_path with its terminator, as the copy has no length check of its
// own.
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
  // Declared after the folder and the receiver, so it is destroyed before them.
  RunningApp first;
  first.start(std::move(builder));
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask 077 picks the group and other bits; none may be set, so only the owner can reach the
  // socket.
  EXPECT_EQ(st.st_mode & 077, 0u);

  EXPECT_TRUE(later_launch(path, {"/usr/bin/app", "--flag", "kelpforge://rdp/1"}, "/home/u"));
  EXPECT_TRUE(later_launch(path, {"/usr/bin/app", std::string("bad\xff" "utf8")}, "/"));
  // The two launches ran one after the other, so their order in `launches` is fixed and they can
  // be checked by index.
  ASSERT_TRUE(received->wait_for(2));
  EXPECT_EQ(received->launches[0], (Handover{{"/usr/bin/app", "--flag", "kelpforge://rdp/1"}, "/home/u"}));
  // The byte 0xff can never occur in UTF-8. It arrives as EF BF BD, the encoding of the
  // replacement character U+FFFD, while the text around it is kept.
  EXPECT_EQ(received->launches[1].args[1], "bad\xEF\xBF\xBD" "utf8");

  // The orderly end removes the socket path.
  first.on_main([&] { first.backend().request_close("main"); });
  // The path is checked only after the exit has completed, since its removal is part of the
  // shutdown.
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
    // Binding creates the entry in the file system and closing the descriptor does not remove it,
    // so a socket file stays behind that refuses connections.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto received = std::make_shared<Received>();
  Builder builder;
  auto plugin = plugin_for(path, received);
  // Taken before ownership moves to the builder; the pointer is good only while the application
  // keeps the plug-in.
  auto* raw = plugin.get();
  builder.plugin(std::move(plugin));
  RunningApp first;
  first.start(std::move(builder));
  // Listening at the very same path shows that the leftover was replaced and not avoided by way of
  // another name.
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
  // An empty listening path is how the plug-in reports that the guard is off. No fallback was
  // given, so there is no other name to move to.
  EXPECT_TRUE(raw->listening_path().empty());
  std::ifstream in(path);
  std::string content;
  std::getline(in, content);
  // Getting the text back shows that the file was neither removed nor truncated.
  EXPECT_EQ(content, "keep me");
  // A later launch also runs on its own.
  EXPECT_FALSE(later_launch(path, {"/usr/bin/app"}, "/"));
}

// Three bad peers connect before a proper launch does. The short timeout of 300 ms bounds how long
// the silent one can hold things up, and the proper launch must still get through.
TEST(SingleInstance, OversizeAndSlowAndMalformedPeersAreDropped) {
  TempDir dir;
  const auto path = (dir.path() / "app_si.sock").string();
  auto received = std::make_shared<Received>();
  Builder builder;
  // A small cap, so that going beyond it costs little.
  constexpr std::size_t kCap = 64 * 1024;
  builder.plugin(std::make_unique<SingleInstancePlugin>(
      [received](AppHandle, std::vector<std::string> args, std::string cwd) {
        received->add({std::move(args), std::move(cwd)});
      },
      SingleInstanceOptions{path, std::chrono::milliseconds(300), {}, {}, kCap}));
  RunningApp first;
  first.start(std::move(builder));

  int slow = connect_raw(path);  // sends nothing, keeps the connection open
  int big = connect_raw(path);
  // The argument alone is as long as the cap, so the encoded message with its keys and quotes is
  // certain to exceed it.
  const std::string huge = encode_handover({{std::string(kCap, 'a')}, "/"});
  (void)::send(big, huge.data(), huge.size(), MSG_NOSIGNAL);
  ::shutdown(big, SHUT_WR);
  // Well-formed JSON of ten bytes, but `args` is a number instead of a list and `cwd` is absent.
  int junk = connect_raw(path);
  (void)::send(junk, "{\"args\":1}", 10, MSG_NOSIGNAL);
  ::shutdown(junk, SHUT_WR);

  EXPECT_TRUE(later_launch(path, {"/usr/bin/app", "after"}, "/"));
  ASSERT_TRUE(received->wait_for(1));
  // Exactly one: none of the three bad peers was passed on as a launch.
  EXPECT_EQ(received->launches.size(), 1u);
  EXPECT_EQ(received->launches[0].args, (std::vector<std::string>{"/usr/bin/app", "after"}));
  ::close(slow);
  ::close(big);
  ::close(junk);
}

TEST(SingleInstance, SocketPathRule) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0700);
  // Without a runtime folder the name goes to /tmp. Dots and hyphens in the identifier become
  // underscores, and `_si.sock` is appended.
  EXPECT_EQ(single_instance_socket_path("ai.kelpforge.app", nullptr), "/tmp/ai_kelpforge_app_si.sock");
  EXPECT_EQ(single_instance_socket_path("x.y-z", nullptr), "/tmp/x_y_z_si.sock");
  // The folder has mode 0700 at this point, so it counts as private and is used.
  EXPECT_EQ(single_instance_socket_path("x.y-z", dir.path().c_str()), (dir.path() / "x_y_z_si.sock").string());
  ::chmod(dir.path().c_str(), 0755);  // readable by others: not private, not used
  EXPECT_EQ(single_instance_socket_path("x.y-z", dir.path().c_str()), "/tmp/x_y_z_si.sock");
  // A relative folder would mean a different place for each working directory, and two launches
  // would miss each other.
  EXPECT_EQ(single_instance_socket_path("x.y-z", "relative/dir"), "/tmp/x_y_z_si.sock");
}

// The longest path a Unix-domain socket address holds, terminator excluded.
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un{}.sun_path) - 1;

// A private runtime folder whose own path is `length` bytes long.
fs::path private_folder_of_length(const fs::path& base, std::size_t length) {
  // The base must be an existing part of the result and shorter than `length`. The caller compares
  // the resulting length, because a single remaining byte cannot be filled with a separator and a
  // name.
  fs::path dir = base;
  // Each turn adds a separator and up to 40 characters, which keeps every component well within
  // file name limits. With a base of 20 bytes and a length of 85, the first turn gives 20 + 1 + 40
  // = 61, and the second has room for 23 and gives 61 + 1 + 23 = 85.
  while (dir.string().size() + 1 < length) {
    const std::size_t room = length - dir.string().size() - 1;
    dir /= std::string(std::min<std::size_t>(room, 40), 'r');
  }
  fs::create_directories(dir);
  // Walks from the innermost folder up to the base, which is itself left out. The explicit chmod
  // makes the mode independent of the umask.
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
  // On Linux a path holds 107 bytes. The full name for this identifier takes 24 and the short one
  // 16, plus a separator. With 85, the full form needs 110 and the short one 102; with 90, the
  // short form needs exactly 107 and still fits. At 97 it would need 114, so the choice falls to
  // /tmp, as it does for the folder of 127 bytes, which is too long by itself.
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
  // Two hundred letters exceed the limit before any suffix is added, so the full name is ruled out
  // even directly under /tmp.
  EXPECT_LE(single_instance_socket_path(long_id, nullptr).size(), kMaxSocketPath);
  EXPECT_TRUE(single_instance_socket_path(long_id, nullptr).starts_with("/tmp/"));

  // End to end: the first launch listens in the long folder, a later launch hands over.
  const fs::path dir = private_folder_of_length(base.path() / "e2e", 88);
  auto received = std::make_shared<Received>();
  // Declared outside the block below, so the first instance is still running when the environment
  // is restored and its launches are checked.
  RunningApp first;
  {
    // Both launches are built with an empty path and find the folder through this variable, so
    // both must happen while it is set.
    kf_test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.string());
    Builder builder;
    auto plugin = plugin_for("", received);
    auto* raw = plugin.get();
    builder.plugin(std::move(plugin));
    first.start(std::move(builder));
    EXPECT_FALSE(raw->listening_path().empty());
    // A folder of 88 bytes leaves room for the short name, 88 + 1 + 16 = 105, so the guard stays
    // in it and does not move to /tmp.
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
  // Without a runtime folder the last entry is the short form in /tmp; dropping the five
  // characters of "/tmp/" leaves the bare name.
  const std::string short_name = single_instance_socket_paths("x.y-z", nullptr).back().substr(5);
  // Of the 16 characters, "kf-" takes 3 and ".sock" takes 5, which leaves 8 in between.
  EXPECT_TRUE(short_name.starts_with("kf-") && short_name.ends_with(".sock") && short_name.size() == 16) << short_name;
  EXPECT_EQ(single_instance_socket_paths("x.y-z", nullptr),
            (std::vector<std::string>{"/tmp/" + full, "/tmp/" + short_name}));
  // The private folder comes first with both of its names, then /tmp with the same two. Launches
  // meet only if they all go through the forms in the same order.
  EXPECT_EQ(single_instance_socket_paths("x.y-z", dir.path().c_str()),
            (std::vector<std::string>{(dir.path() / full).string(), (dir.path() / short_name).string(),
                                      "/tmp/" + full, "/tmp/" + short_name}));
}

// Builds an instance with the plug-in alone; the plug-in stays reachable through `plugin`.
struct Instance {
  std::optional<App> app;
  // Points into the plug-in owned by `app`, so it must not be used after `app` is gone.
  SingleInstancePlugin* plugin = nullptr;
  bool handed_over = false;
};

// `paths` must not be empty: its first entry is the preferred path and the rest become the
// fallbacks, in order.
Instance launch_instance(const std::vector<std::string>& paths, std::shared_ptr<Received> received,
                         std::vector<std::string> args) {
  Builder builder;
  auto plugin = plugin_for(paths.front(), std::move(received), std::chrono::milliseconds(2000),
                           std::vector<std::string>(paths.begin() + 1, paths.end()));
  Instance instance;
  instance.plugin = plugin.get();
  builder.plugin(std::move(plugin));
  auto built = builder.build(test_context(), std::make_unique<headless::HeadlessBackend>(), {std::move(args), "/"});
  // An expectation and not an assertion, because GoogleTest's fatal assertions work only in
  // functions that return void.
  EXPECT_TRUE(built.has_value());
  if (!built) return instance;
  instance.handed_over = built->handed_over();
  // Keeping the application alive keeps it listening; it ends when the caller drops the Instance.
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
  // A plain file stands at the name. Even where the change of owner below is not permitted, it is
  // no socket and must be left alone.
  std::ofstream(squatted) << "theirs";
  (void)::chown(squatted.c_str(), 65534, 65534);
  const fs::path locked = dir.path() / "locked.sock";
  std::ofstream(locked.string() + ".lock") << "";
  // Giving a file away takes privileges. Where that fails, the lock file stays our own and would
  // prove nothing, so its case is added only on success.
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
    // Both launches get the same list, so the later one meets the same obstacle and has to pass it
    // in the same way to find the first.
    const std::vector<std::string> paths{c.first, next.string()};
    auto received = std::make_shared<Received>();
    Instance first = launch_instance(paths, received, {"/usr/bin/app"});
    ASSERT_FALSE(first.handed_over);
    // The first instance must have moved on to the second form, not given up on the guard.
    EXPECT_EQ(first.plugin->listening_path(), next.string());
    // The number differs in every round, so a link from an earlier case cannot satisfy the check.
    const std::string link = "kelpforge://nav/" + std::to_string(++round);
    Instance later = launch_instance(paths, std::make_shared<Received>(), {"/usr/bin/app", link});
    EXPECT_TRUE(later.handed_over);
    ASSERT_TRUE(received->wait_for(1));
    EXPECT_EQ(received->launches[0].args, (std::vector<std::string>{"/usr/bin/app", link}));
  }
  std::ifstream in(squatted);
  std::string content;
  std::getline(in, content);
  // The case that used this name left the file's content as it was.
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
    // One receiver for each launch, since it is not known beforehand which one will stay.
    for (int i = 0; i < kLaunches; ++i) received.push_back(std::make_shared<Received>());
    // Sized before any thread starts: each thread assigns only its own element and the vector
    // never reallocates, so no lock is needed.
    std::vector<Instance> instances(kLaunches);
    // Serves as the barrier: every thread takes one off and spins until the count reaches zero, so
    // none begins its launch before all eight are running.
    std::atomic<int> waiting{kLaunches};
    std::vector<std::thread> threads;
    for (int i = 0; i < kLaunches; ++i) {
      // The index is captured by value, because the loop variable moves on while the threads run.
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
      // A launch that did not hand over is one that kept running.
      if (!instances[static_cast<std::size_t>(i)].handed_over) listening.push_back(i);
    }
    // Two or more would mean instances side by side, and none would mean that the links went
    // nowhere. It must be an assertion, as the first element is used next.
    ASSERT_EQ(listening.size(), 1u) << "instances running side by side";
    auto& got = *received[static_cast<std::size_t>(listening[0])];
    // All launches but the one that stayed: seven of eight.
    ASSERT_TRUE(got.wait_for(kLaunches - 1));
    std::vector<std::string> links;
    for (const auto& h : got.launches) links.push_back(h.args.at(1));
    // The launches arrive in no fixed order, so they are sorted. The wanted list is built by
    // ascending index, which equals text order only while the indices have one digit: with more
    // than ten launches, "0-10" would sort before "0-2".
    std::sort(links.begin(), links.end());
    std::vector<std::string> want;
    for (int i = 0; i < kLaunches; ++i) {
      if (i != listening[0]) want.push_back("kelpforge://nav/" + std::to_string(round) + "-" + std::to_string(i));
    }
    EXPECT_EQ(links, want);
  }
}

// A listening socket that is no instance of ours: it accepts, says nothing (or what it is
// given) and counts every byte it is sent.
class ForeignServer {
 public:
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns. `says`, when given, is sent to each client right after it is
  // accepted.
  explicit ForeignServer(const std::string& path, std::string says = {}) : says_(std::move(says)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    EXPECT_EQ(::listen(fd_, 16), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends the loop, the join waits for it, and only then is the
  // descriptor closed, so serve() never polls a closed one. The socket file is left in place.
  ~ForeignServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // The counters are atomic because the test reads them while the serving thread may still be
  // counting.
  std::size_t bytes() const { return bytes_.load(); }
  int connections() const { return connections_.load(); }

 private:
  // Handles one connection at a time; others wait in the listen queue.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short wait of 20 ms lets the loop notice the stop flag even when nobody connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      ++connections_;
      if (!says_.empty()) (void)::send(conn, says_.data(), says_.size(), MSG_NOSIGNAL);
      char buffer[4096];
      for (;;) {
        pollfd q{conn, POLLIN, 0};
        // Half a second of silence ends the connection. Tests rely on this value in relation to
        // the launch's own timeout.
        if (::poll(&q, 1, 500) <= 0) break;
        const auto n = ::recv(conn, buffer, sizeof buffer, 0);
        // Zero means that the peer has closed its side, and a negative value means an error; both
        // end the connection.
        if (n <= 0) break;
        bytes_ += static_cast<std::size_t>(n);
      }
      ::close(conn);
    }
  }

  std::string says_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> bytes_{0};
  std::atomic<int> connections_{0};
  // Started in the constructor's body, after the descriptor and the counters are in place.
  std::thread thread_;
};

// A launch with the plug-in alone; `plugin` stays valid while `app` lives.
struct Launch {
  // Holds the error of a failed build instead of reporting it, so that tests can examine it. Check
  // that it has a value before asking for the listening path, which reads from the plug-in that
  // the application owns.
  std::expected<App, Error> app;
  const SingleInstancePlugin* plugin;
  std::string listening_path() const { return plugin->listening_path(); }
};

// Unlike launch_instance it takes the complete options, including the own folder and the cap, and
// judges nothing itself.
Launch build_with(SingleInstanceOptions options, std::shared_ptr<Received> received, std::vector<std::string> args) {
  Builder builder;
  auto plugin = std::make_unique<SingleInstancePlugin>(
      [received](AppHandle, std::vector<std::string> a, std::string cwd) { received->add({std::move(a), std::move(cwd)}); },
      std::move(options));
  const auto* raw = plugin.get();
  builder.plugin(std::move(plugin));
  return {builder.build(test_context(), std::make_unique<headless::HeadlessBackend>(), {std::move(args), "/"}), raw};
}

// A folder every user may create entries in, as /tmp is: world-writable with the sticky bit.
fs::path shared_folder(const TempDir& dir) {
  // The mode is set by a separate chmod after creation, since the umask does not apply to chmod.
  const fs::path shared = dir.make_dir("shared");
  ::chmod(shared.c_str(), 01777);
  return shared;
}

// The user that files are handed to in order to play the other user. The tests that assert the
// change of owner need the privilege to make it.
constexpr uid_t kOtherUser = 65534;

TEST(SingleInstance, APlantedLinkOrAForeignSocketNeverReceivesALaunch) {
  // Another user planted a link at the first name, pointing at a listening socket of ours
  // that is no instance (as any root daemon's socket is to root's launches); at the second
  // name listens such a socket itself. Neither may take a launch, and the guard stays on in
  // a folder of our own.
  TempDir dir;
  const fs::path shared = shared_folder(dir);
  // Neither this folder nor its parent exists yet, so the launch has to create both.
  const fs::path own = dir.path() / "own" / "instance";
  ForeignServer target((dir.path() / "daemon.sock").string());
  const fs::path planted = shared / "app_si.sock";
  ASSERT_EQ(::symlink((dir.path() / "daemon.sock").c_str(), planted.c_str()), 0);
  // Changes the owner of the link itself; a plain chown would follow it to the socket.
  ASSERT_EQ(::lchown(planted.c_str(), kOtherUser, kOtherUser), 0);
  // Unlike the silent target, this one speaks first, but its line is not the greeting of an
  // instance.
  ForeignServer squatter((shared / "short.sock").string(), "220 ready\r\n");
  // The timeout of 300 ms is shorter than the 500 ms for which the foreign server waits in
  // silence, so the launch must give up by itself.
  const SingleInstanceOptions options{planted.string(), std::chrono::milliseconds(300), {(shared / "short.sock").string()},
                                      own.string()};

  auto received = std::make_shared<Received>();
  auto first = build_with(options, received, {"/usr/bin/app", "kelpforge://auth-callback?code=first"});
  ASSERT_TRUE(first.app.has_value()) << first.app.error().message();
  EXPECT_FALSE(first.app->handed_over()) << "a launch was counted as handed over to a socket that is no instance";
  // The link carries a login code, so what counts is that not one byte of it goes to a peer that
  // has not proved to be an instance.
  EXPECT_EQ(target.bytes(), 0u);
  EXPECT_EQ(squatter.bytes(), 0u);
  const std::string listening = first.listening_path();
  EXPECT_EQ(fs::path(listening).parent_path(), own) << listening;
  struct stat st{};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The folder was created by the launch and must be closed to everyone else.
  EXPECT_EQ(st.st_mode & 077, 0u);

  auto later = build_with(options, std::make_shared<Received>(), {"/usr/bin/app", "kelpforge://auth-callback?code=2"});
  ASSERT_TRUE(later.app.has_value()) << later.app.error().message();
  EXPECT_TRUE(later.app->handed_over());
  ASSERT_TRUE(received->wait_for(1));
  EXPECT_EQ(received->launches[0].args, (std::vector<std::string>{"/usr/bin/app", "kelpforge://auth-callback?code=2"}));
  // Counted again, because the later launch passes the same two names before it reaches the own
  // folder.
  EXPECT_EQ(target.bytes(), 0u);
  EXPECT_EQ(squatter.bytes(), 0u);
  // What the other user left is left alone.
  ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(SingleInstance, NamesHeldByAnotherUserLeaveTheGuardOnInAFolderOfOurOwn) {
  // Another user holds both shared names, or both lock files beside them: a launch falls back
  // to a folder of its own, and a later launch finds it there.
  struct Case {
    std::string what;
    std::function<void(const fs::path& shared)> squat;
  };
  // An assertion inside a lambda leaves only the lambda, yet it still marks the test as failed.
  const auto theirs = [](const fs::path& p) {
    std::ofstream(p) << "theirs";
    ASSERT_EQ(::chown(p.c_str(), kOtherUser, kOtherUser), 0);
  };
  const auto their_socket = [](const fs::path& p) {
    // Bound and left, as a socket of theirs after their instance ended.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.c_str(), p.string().size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_EQ(::chown(p.c_str(), kOtherUser, kOtherUser), 0);
  };
  const std::vector<Case> cases = {
      {"both names are their files", [&](const fs::path& s) { theirs(s / "app_si.sock"); theirs(s / "short.sock"); }},
      {"both lock files are theirs",
       [&](const fs::path& s) { theirs(s / "app_si.sock.lock"); theirs(s / "short.sock.lock"); }},
      {"both names are their sockets",
       [&](const fs::path& s) { their_socket(s / "app_si.sock"); their_socket(s / "short.sock"); }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for every case, so nothing left by one can influence the next.
    TempDir dir;
    const fs::path shared = shared_folder(dir);
    c.squat(shared);
    const fs::path own = dir.path() / "own";
    const SingleInstanceOptions options{(shared / "app_si.sock").string(), std::chrono::milliseconds(300),
                                        {(shared / "short.sock").string()}, own.string()};
    auto received = std::make_shared<Received>();
    auto first = build_with(options, received, {"/usr/bin/app"});
    ASSERT_TRUE(first.app.has_value()) << first.app.error().message();
    ASSERT_FALSE(first.app->handed_over());
    EXPECT_EQ(fs::path(first.listening_path()).parent_path(), own);
    const std::string link = "kelpforge://nav/" + std::to_string(++round);
    auto later = build_with(options, std::make_shared<Received>(), {"/usr/bin/app", link});
    ASSERT_TRUE(later.app.has_value()) << later.app.error().message();
    EXPECT_TRUE(later.app->handed_over());
    ASSERT_TRUE(received->wait_for(1));
    EXPECT_EQ(received->launches[0].args, (std::vector<std::string>{"/usr/bin/app", link}));
    // Names that do not exist are passed over. Whatever does exist must still belong to the other
    // user, so an entry of ours left in the shared folder fails the check as well.
    for (const auto& name : {"app_si.sock", "short.sock", "app_si.sock.lock", "short.sock.lock"}) {
      struct stat st{};
      if (::lstat((shared / name).c_str(), &st) == 0) {
        EXPECT_EQ(st.st_uid, kOtherUser) << name;
      }
    }
  }
}

TEST(SingleInstance, AFolderOfOurOwnIsNeverOneAnotherUserMade) {
  // Their folder at the place of ours (or a link to one): the launch does not listen in it.
  TempDir dir;
  const fs::path shared = shared_folder(dir);
  std::ofstream(shared / "app_si.sock") << "theirs";
  ASSERT_EQ(::chown((shared / "app_si.sock").c_str(), kOtherUser, kOtherUser), 0);
  const fs::path their_folder = dir.make_dir("their-folder");
  ASSERT_EQ(::chown(their_folder.c_str(), kOtherUser, kOtherUser), 0);
  // The folder behind the link is our own and private, so the link is the only thing that can
  // speak against it.
  const fs::path mine = dir.make_dir("mine");
  ::chmod(mine.c_str(), 0700);
  const fs::path link_to_mine = dir.path() / "link-to-mine";
  ASSERT_EQ(::symlink(mine.c_str(), link_to_mine.c_str()), 0);
  for (const fs::path& own : {their_folder, link_to_mine}) {
    SCOPED_TRACE(own.string());
    // No fallback is given and the only name is taken, which leaves the own folder as the last
    // resort. Refusing it turns the guard off, but the launch still runs.
    auto first = build_with({(shared / "app_si.sock").string(), std::chrono::milliseconds(300), {}, own.string()},
                            std::make_shared<Received>(), {"/usr/bin/app"});
    ASSERT_TRUE(first.app.has_value()) << first.app.error().message();
    EXPECT_FALSE(first.app->handed_over());
    EXPECT_EQ(first.listening_path(), "");
    // For the link this looks into the folder behind it: no socket and no lock file may have been
    // left in either one.
    EXPECT_TRUE(fs::is_empty(own));
  }
}

TEST(SingleInstance, ALongHandOverIsDeliveredAndOneBeyondTheCapFailsWithAMessage) {
  TempDir dir;
  const auto path = (dir.path() / "app_si.sock").string();
  auto received = std::make_shared<Received>();
  auto first = build_with({path}, received, {"/usr/bin/app"});
  ASSERT_TRUE(first.app.has_value());
  ASSERT_FALSE(first.app->handed_over());

  // Beyond 64 KiB, as long links and many arguments make it.
  const std::string long_link = "kelpforge://auth-callback?state=" + std::string(200 * 1024, 'x');
  std::vector<std::string> many = {"/usr/bin/app"};
  // Each argument has 16 + 60 characters plus one to four digits, so 2000 of them make about
  // 159,000 bytes without any single one being long.
  for (int i = 0; i < 2000; ++i) many.push_back("kelpforge://nav/" + std::string(60, 'a') + std::to_string(i));
  int delivered = 0;
  for (const auto& args : {std::vector<std::string>{"/usr/bin/app", long_link}, many}) {
    auto later = build_with({path}, std::make_shared<Received>(), args);
    ASSERT_TRUE(later.app.has_value()) << later.app.error().message();
    EXPECT_TRUE(later.app->handed_over());
    // The count goes up with each hand-over, since the receiver keeps the earlier launches.
    ASSERT_TRUE(received->wait_for(static_cast<std::size_t>(++delivered)));
    EXPECT_EQ(received->launches.back().args, args);
  }

  // The cap covers any argument list a process can start with.
  EXPECT_GE(kMaxHandoverBytes, std::size_t{16} << 20);
  // Beyond what one hand-over carries (a small cap here, so that it costs little): the launch
  // fails and says why; nothing arrives.
  constexpr std::size_t kCap = 256 * 1024;
  const std::vector<std::string> huge = {"/usr/bin/app", std::string(kCap, 'h')};
  // Encoded in the same way as the launch below, with the working directory "/" that build_with
  // passes, so that the exact size in the message can be predicted.
  const std::size_t size = encode_handover({huge, "/"}).size();
  // The small cap is set on this launch only. The running instance keeps its default, so the
  // refusal comes from the sender, not from the receiver.
  auto refused = build_with({path, std::chrono::milliseconds(2000), {}, {}, kCap}, std::make_shared<Received>(), huge);
  ASSERT_FALSE(refused.app.has_value());
  EXPECT_EQ(refused.app.error().message(),
            "this launch could not be handed to the running instance: its arguments take " + std::to_string(size) +
                " bytes, more than the 262144 a hand-over carries");
  // Nothing signals that a message did not arrive, so the test allows a moment for a stray one
  // before it counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(received->launches.size(), 2u);
}

// The same against the real shared folder: run in a private mount namespace with a fresh /tmp
// (the test entry kf_webview_single_instance_private_tmp does that); skipped anywhere else,
// since it plants entries at the names every launch of the identifier uses.
TEST(SingleInstancePrivateTmp, APlantedLinkAndSquattedNamesInTmpLeaveTheGuardOn) {
  if (std::getenv("KF_TEST_PRIVATE_TMP") == nullptr) GTEST_SKIP() << "needs a private /tmp";
  ASSERT_EQ(::chmod("/tmp", 01777), 0);
  const std::string id = test_context().config.identifier;
  const auto shared = single_instance_socket_paths(id, nullptr);
  // Without a runtime folder there are exactly two forms, the full and the short name in /tmp, and
  // both get occupied below.
  ASSERT_EQ(shared.size(), 2u);
  ASSERT_TRUE(shared[0].starts_with("/tmp/") && shared[1].starts_with("/tmp/"));

  TempDir home("kf-home");
  ForeignServer daemon((home.path() / "daemon.sock").string());
  ASSERT_EQ(::symlink((home.path() / "daemon.sock").c_str(), shared[0].c_str()), 0);
  ASSERT_EQ(::lchown(shared[0].c_str(), kOtherUser, kOtherUser), 0);
  std::ofstream(shared[1]) << "theirs";
  ASSERT_EQ(::chown(shared[1].c_str(), kOtherUser, kOtherUser), 0);

  // These three settings stay in force for both launches: without a runtime folder the names are
  // in /tmp, and the own folder is derived from HOME because no cache folder is set.
  kf_test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  kf_test::ScopedEnv home_var("HOME", home.path().string());
  kf_test::ScopedEnv cache_var("XDG_CACHE_HOME", std::nullopt);
  const fs::path own = home.path() / ".cache" / (id + ".instance");
  // Checks the rule for the folder directly, so a wrong location shows up here and not only as a
  // failed hand-over.
  EXPECT_EQ(single_instance_own_folder(id), own.string());

  // The path stays empty, so the launches use the names and the folder they would work out in real
  // use.
  SingleInstanceOptions options;
  options.client_timeout = std::chrono::milliseconds(300);
  auto received = std::make_shared<Received>();
  auto first = build_with(options, received, {"/usr/bin/app", "kelpforge://auth-callback?code=1"});
  ASSERT_TRUE(first.app.has_value()) << first.app.error().message();
  ASSERT_FALSE(first.app->handed_over());
  EXPECT_EQ(fs::path(first.listening_path()).parent_path(), own);
  auto later = build_with(options, std::make_shared<Received>(), {"/usr/bin/app", "kelpforge://auth-callback?code=2"});
  ASSERT_TRUE(later.app.has_value()) << later.app.error().message();
  EXPECT_TRUE(later.app->handed_over());
  ASSERT_TRUE(received->wait_for(1));
  EXPECT_EQ(received->launches[0].args.at(1), "kelpforge://auth-callback?code=2");
  EXPECT_EQ(daemon.bytes(), 0u);
  // Stricter than counting bytes: the planted link is not even followed for a connection.
  EXPECT_EQ(daemon.connections(), 0);
}

TEST(SingleInstance, APeerThatGreetsButDoesNotConfirmFailsTheLaunch) {
  // An instance of ours that reads the message but never answers that it took it (it ended
  // meanwhile, or refused it): the launch is not counted as handed over.
  TempDir dir;
  const auto path = (dir.path() / "app_si.sock").string();
  // It sends the right greeting for this identifier, so the launch takes it for an instance and
  // sends its message, which is then read and never answered.
  ForeignServer instance(path, handover_greeting(test_context().config.identifier));
  // The launch would wait 2000 ms, longer than the 500 ms of silence after which the server hangs
  // up, so it meets a closed connection.
  auto launch = build_with({path, std::chrono::milliseconds(2000)}, std::make_shared<Received>(),
                           {"/usr/bin/app", "kelpforge://nav/x"});
  ASSERT_FALSE(launch.app.has_value());
  EXPECT_EQ(launch.app.error(),
            Error::hand_over_failed("the running instance did not confirm it"));
  EXPECT_EQ(launch.app.error().message(),
            "this launch could not be handed to the running instance: the running instance did not confirm it");
  // Shows that the message had been sent, so the launch failed for lack of a confirmation and not
  // at the greeting.
  EXPECT_GT(instance.bytes(), 0u);
}

TEST(SingleInstance, HandoverMessage) {
  const Handover h{{"/bin/app", "kelpforge://open?a=\"b\""}, "/home/u"};
  // The quotes in the link have to be escaped in JSON, so the round trip also covers escaping.
  EXPECT_EQ(decode_handover(encode_handover(h)), h);
  EXPECT_EQ(decode_handover("{}"), std::nullopt);
  EXPECT_EQ(decode_handover(R"({"args":["a"],"cwd":1})"), std::nullopt);
  // One element that is no string makes the whole message invalid; the good ones are not kept.
  EXPECT_EQ(decode_handover(R"({"args":["a",2],"cwd":"/"})"), std::nullopt);
  // Each value would be acceptable alone, but a repeated key is refused instead of letting one of
  // the two win.
  EXPECT_EQ(decode_handover(R"({"args":[],"args":[],"cwd":"/"})"), std::nullopt);
  EXPECT_EQ(decode_handover("not json"), std::nullopt);
}

}  // namespace
}  // namespace kf_webview::plugins
