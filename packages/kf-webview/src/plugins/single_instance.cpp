#include "kf_webview/plugins/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kf_core/log.hpp"
#include "kf_core/util/hex.hpp"
#include "kf_core/util/os_error.hpp"
#include "kf_core/util/sha256.hpp"
#include "kf_core/util/unique_fd.hpp"
#include "kf_webview/context.hpp"

namespace kf_webview::plugins {

namespace json = kf_core::util::json;

namespace {

using kf_core::util::errno_text;

constexpr std::string_view kLogTarget = "kf_webview::single_instance";

using Fd = kf_core::util::UniqueFd;

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::geteuid();
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads the whole message from a connected peer: at most kMaxHandoverBytes, before the deadline.
std::optional<std::string> read_message(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string message;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (n == 0) return message;
    if (message.size() + static_cast<std::size_t>(n) > kMaxHandoverBytes) return std::nullopt;
    message.append(buffer, static_cast<std::size_t>(n));
  }
}

bool is_private_directory(const char* dir) {
  struct stat st{};
  if (::stat(dir, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

enum class Probe { HandedOver, NoInstance, Unreachable };

}  // namespace

// ---------------------------------------------------------------- message and path

std::string encode_handover(const Handover& handover) {
  json::Value message = json::Value::object();
  message["args"] = handover.args;
  message["cwd"] = handover.cwd;
  return json::dump(message);
}

std::optional<Handover> decode_handover(std::string_view message) {
  if (message.size() > kMaxHandoverBytes) return std::nullopt;
  auto parsed = json::parse_strict(message, 4);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto args = parsed->find("args");
  const auto cwd = parsed->find("cwd");
  if (args == parsed->end() || !args->is_array() || cwd == parsed->end() || !cwd->is_string()) return std::nullopt;
  Handover handover;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    handover.args.push_back(arg.get<std::string>());
  }
  handover.cwd = cwd->get<std::string>();
  return handover;
}

std::string single_instance_socket_path(std::string_view identifier, const char* runtime_dir) {
  std::string name(identifier);
  for (auto& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  name += "_si.sock";
  // A short name for folders where the full one would not fit into a socket address.
  const auto digest = kf_core::util::sha256(identifier);
  const std::string short_name = "kf-" + kf_core::util::hex_lower(std::span<const std::uint8_t>(digest.data(), 4)) + ".sock";
  const auto fits = [](const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); };

  if (runtime_dir && *runtime_dir == '/' && is_private_directory(runtime_dir)) {
    std::string dir(runtime_dir);
    if (!dir.ends_with('/')) dir += '/';
    if (fits(dir + name)) return dir + name;
    if (fits(dir + short_name)) return dir + short_name;
  }
  if (fits("/tmp/" + name)) return "/tmp/" + name;
  return "/tmp/" + short_name;
}

// ---------------------------------------------------------------- listener

struct SingleInstancePlugin::Listener {
  Fd socket;
  Fd wake_read;
  Fd wake_write;
  std::thread thread;

  ~Listener() {
    signal_stop();
    join();
  }

  // Wakes the thread and makes it return; does not wait for it.
  void signal_stop() {
    if (wake_write) {
      const char byte = 1;
      (void)!::write(wake_write.get(), &byte, 1);
    }
  }

  void join() {
    if (thread.joinable()) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // the last handle went away inside the callback itself
      } else {
        thread.join();
      }
    }
  }

  void serve(AppHandle app, const SecondInstanceCallback& callback, std::chrono::milliseconds timeout) {
    pthread_setname_np(pthread_self(), "kf-single-inst");
    for (;;) {
      pollfd fds[2] = {{socket.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        kf_core::log::warn(kLogTarget, "single-instance listener stopped", {{"error", errno_text(errno)}});
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      Fd conn(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      if (!peer_is_this_user(conn.get())) {
        kf_core::log::warn(kLogTarget, "dropped a connection from another user");
        continue;
      }
      auto message = read_message(conn.get(), timeout);
      conn.reset();
      if (!message) {
        kf_core::log::warn(kLogTarget, "dropped a hand-over that could not be read");
        continue;
      }
      auto handover = decode_handover(*message);
      if (!handover) {
        kf_core::log::warn(kLogTarget, "dropped a malformed hand-over");
        continue;
      }
      try {
        callback(app, std::move(handover->args), std::move(handover->cwd));
      } catch (...) {
        kf_core::log::error(kLogTarget, "the second-instance callback ended with an exception");
      }
    }
  }
};

// ---------------------------------------------------------------- plug-in

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceCallback callback, SingleInstanceOptions options)
    : callback_(std::move(callback)), options_(std::move(options)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

std::expected<SetupOutcome, Error> SingleInstancePlugin::setup(AppHandle app, const json::Value& /*config*/) {
  const std::string path = options_.socket_path.empty()
                               ? single_instance_socket_path(app.config().identifier, std::getenv("XDG_RUNTIME_DIR"))
                               : options_.socket_path;
  sockaddr_un addr{};
  if (!fill_address(path, addr)) {
    kf_core::log::warn(kLogTarget, "single-instance socket path unusable; running without the guard");
    return SetupOutcome::Continue;
  }

  // 1. Is another instance there?
  Probe probe = Probe::Unreachable;
  {
    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client) {
      kf_core::log::warn(kLogTarget, "cannot create a socket; running without the guard", {{"error", errno_text(errno)}});
      return SetupOutcome::Continue;
    }
    set_timeouts(client.get(), options_.client_timeout);
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      if (!peer_is_this_user(client.get())) {
        kf_core::log::warn(kLogTarget, "the single-instance socket belongs to another user; running without the guard");
        return SetupOutcome::Continue;
      }
      if (send_all(client.get(), encode_handover({app.launch().args, app.launch().cwd}))) {
        ::shutdown(client.get(), SHUT_WR);
        char byte;
        (void)::recv(client.get(), &byte, 1, 0);  // wait (bounded) until the instance has read it
      }
      return SetupOutcome::HandedOver;
    }
    const int err = errno;
    probe = (err == ENOENT || err == ECONNREFUSED) ? Probe::NoInstance : Probe::Unreachable;
    if (probe == Probe::Unreachable) {
      kf_core::log::warn(kLogTarget, "single-instance socket unreachable; running without the guard", {{"error", errno_text(err)}});
      return SetupOutcome::Continue;
    }
  }

  // 2. Nobody answers: take the path over (only a socket is ever removed) and listen.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) (void)::unlink(path.c_str());
  auto listener = std::make_unique<Listener>();
  listener->socket = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener->socket) return SetupOutcome::Continue;
  const mode_t old_mask = ::umask(0077);
  const int bound = ::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bind_err = errno;
  ::umask(old_mask);
  if (bound != 0 || ::listen(listener->socket.get(), 16) != 0) {
    kf_core::log::warn(kLogTarget, "cannot listen on the single-instance socket; running without the guard",
                       {{"error", errno_text(bound != 0 ? bind_err : errno)}});
    return SetupOutcome::Continue;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    (void)::unlink(path.c_str());
    return SetupOutcome::Continue;
  }
  listener->wake_read = Fd(pipe_fds[0]);
  listener->wake_write = Fd(pipe_fds[1]);
  auto* raw = listener.get();
  try {
    raw->thread = std::thread([raw, app, callback = callback_, timeout = options_.client_timeout] {
      raw->serve(app, callback, timeout);
    });
  } catch (const std::system_error&) {
    (void)::unlink(path.c_str());
    return SetupOutcome::Continue;
  }
  listener_ = std::move(listener);
  listening_path_ = path;
  return SetupOutcome::Continue;
}

void SingleInstancePlugin::on_exit(AppHandle /*app*/) {
  // The thread is joined when the plug-in goes; a callback that still runs may need the loop.
  if (listener_) listener_->signal_stop();
  if (!listening_path_.empty()) (void)::unlink(listening_path_.c_str());
  listening_path_.clear();
}

}  // namespace kf_webview::plugins
