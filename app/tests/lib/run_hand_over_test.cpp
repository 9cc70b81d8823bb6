// What a launch writes when an instance of the same user already runs: a launch it took says
// so in one line and ends with 0; one it did not take ends with 101 and one line that says
// why, with no fault report. The instance is a peer on the single-instance socket that speaks
// the hand-over and answers as told.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "config/app_context.hpp"
#include "kf_test/temp_dir.hpp"
#include "kf_webview/headless/headless_backend.hpp"
#include "kf_webview/plugins/single_instance.hpp"
#include "lib/run.hpp"

namespace kelpforge_app_lib {
namespace {

// Accepts one launch, greets it, reads its message to the end and answers `answer`.
class InstancePeer {
 public:
  InstancePeer(const std::string& path, std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~InstancePeer() {
    thread_.join();
    ::close(fd_);
  }
  const std::string& message() const { return message_; }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    const std::string greeting = kf_webview::plugins::handover_greeting(config::kIdentifier);
    (void)::send(conn, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (;;) {
      pollfd q{conn, POLLIN, 0};
      if (::poll(&q, 1, 5000) <= 0) break;
      const auto n = ::recv(conn, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      message_.append(buffer, static_cast<std::size_t>(n));
    }
    (void)::send(conn, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    ::close(conn);
  }

  std::string answer_;
  std::string message_;
  int fd_ = -1;
  std::thread thread_;
};

TEST(RunHandOver, ALaunchSaysWhetherTheRunningInstanceTookIt) {
  struct Case {
    std::string answer;  // what the instance answers once it has read the message
    int status;
    std::string output;
  };
  const Case cases[] = {
      {"ok\n", 0, "Kelpforge is already running for this user; this launch was handed over to it\n"},
      {"", 101,
       "error while running Kelpforge: this launch could not be handed to the running instance: the running "
       "instance did not confirm it\n"},
  };
  kf_test::TempDir sandbox("kf-run-hand-over");
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    RunOptions options;
    options.single_instance_socket = (sandbox.path() / ("si-" + std::to_string(++round) + ".sock")).string();
    InstancePeer instance(options.single_instance_socket, c.answer);
    bool told = false;
    RunHooks hooks;
    hooks.on_built = [](kf_webview::AppHandle app) {
      ADD_FAILURE() << "the launch went on as an instance";
      app.exit(1);
    };
    hooks.on_handed_over = [&told] { told = true; };
    ::testing::internal::CaptureStderr();
    const int status = run_with(std::make_unique<kf_webview::headless::HeadlessBackend>(),
                                {{"/usr/bin/kelpforge", "kelpforge://nav/x"}, "/home/u"}, options, hooks);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(err, c.output);
    EXPECT_EQ(told, c.status == 0);
    EXPECT_EQ(kf_webview::plugins::decode_handover(instance.message()),
              (kf_webview::plugins::Handover{{"/usr/bin/kelpforge", "kelpforge://nav/x"}, "/home/u"}));
  }
}

}  // namespace
}  // namespace kelpforge_app_lib
