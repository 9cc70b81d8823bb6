#include "kf_webview/plugins/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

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

// One connection attempt at a socket path: handed over to an instance of this user; nobody
// there (nothing at the path, or nobody accepting on it); an instance too busy to accept in
// time; or a path that cannot serve (another user's socket, or any other failure).
enum class Probe { HandedOver, NoInstance, Busy, Unreachable };

Probe hand_over(const sockaddr_un& addr, const std::string& handover, std::chrono::milliseconds timeout) {
  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!client) return Probe::Unreachable;
  set_timeouts(client.get(), timeout);
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ECONNREFUSED) return Probe::NoInstance;
    if (err == EAGAIN || err == EINTR) return Probe::Busy;
    kf_core::log::warn(kLogTarget, "single-instance socket unreachable", {{"error", errno_text(err)}});
    return Probe::Unreachable;
  }
  if (!peer_is_this_user(client.get())) {
    kf_core::log::warn(kLogTarget, "a single-instance socket belongs to another user");
    return Probe::Unreachable;
  }
  if (send_all(client.get(), handover)) {
    ::shutdown(client.get(), SHUT_WR);
    char byte;
    (void)::recv(client.get(), &byte, 1, 0);  // wait (bounded) until the instance has read it
  }
  return Probe::HandedOver;
}

enum class LockState { Taken, Held, Unusable };

struct Lock {
  LockState state;
  Fd fd;  // when taken
};

// The lock file beside a socket path: a regular file of this user, locked by no other launch.
Lock take_lock(const std::string& lock_path) {
  const mode_t old_mask = ::umask(0077);
  Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  ::umask(old_mask);
  if (!fd) return {LockState::Unusable, Fd()};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    kf_core::log::warn(kLogTarget, "a single-instance lock file is not ours", {{"path", lock_path}});
    return {LockState::Unusable, Fd()};
  }
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return {LockState::Taken, std::move(fd)};
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return {LockState::Held, Fd()};
    return {LockState::Unusable, Fd()};
  }
}

enum class FormState { HandedOver, TakeOver, Unusable };

struct Form {
  FormState state;
  Fd lock;  // for a take-over: held for the life of the instance
};

// What a launch does at one socket path: hand over to the instance there, take the path over
// (holding its lock, after nobody answered on it once more), or leave it for the next form.
// Another launch that holds the lock is taking the path over; once it listens, this one
// hands over. One that never does within the time a peer has is given up on.
Form probe_form(const std::string& path, const sockaddr_un& addr, const std::string& handover,
                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const Probe probe = hand_over(addr, handover, timeout);
    if (probe == Probe::HandedOver) return {FormState::HandedOver, Fd()};
    if (probe == Probe::Unreachable) return {FormState::Unusable, Fd()};
    if (probe == Probe::NoInstance) {
      auto lock = take_lock(path + ".lock");
      if (lock.state == LockState::Unusable) return {FormState::Unusable, Fd()};
      if (lock.state == LockState::Taken) {
        // With the lock, nobody else takes the path over; the socket there is removed only
        // when nobody answers on it.
        switch (hand_over(addr, handover, timeout)) {
          case Probe::HandedOver: return {FormState::HandedOver, Fd()};
          case Probe::NoInstance: return {FormState::TakeOver, std::move(lock.fd)};
          case Probe::Busy:
          case Probe::Unreachable: return {FormState::Unusable, Fd()};
        }
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kf_core::log::warn(kLogTarget, "a single-instance socket is held but never answered; trying the next form",
                         {{"path", path}});
      return {FormState::Unusable, Fd()};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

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

std::vector<std::string> single_instance_socket_paths(std::string_view identifier, const char* runtime_dir) {
  std::string name(identifier);
  for (auto& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  name += "_si.sock";
  // A short name for folders where the full one would not fit into a socket address, and
  // for when the full one is taken.
  const auto digest = kf_core::util::sha256(identifier);
  const std::string short_name = "kf-" + kf_core::util::hex_lower(std::span<const std::uint8_t>(digest.data(), 4)) + ".sock";
  const auto fits = [](const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); };

  std::vector<std::string> paths;
  const auto add_in = [&](std::string dir) {
    if (!dir.ends_with('/')) dir += '/';
    if (fits(dir + name)) paths.push_back(dir + name);
    if (fits(dir + short_name)) paths.push_back(dir + short_name);
  };
  if (runtime_dir && *runtime_dir == '/' && is_private_directory(runtime_dir)) add_in(runtime_dir);
  add_in("/tmp");
  return paths;
}

std::string single_instance_socket_path(std::string_view identifier, const char* runtime_dir) {
  return single_instance_socket_paths(identifier, runtime_dir).front();
}

// ---------------------------------------------------------------- listener

struct SingleInstancePlugin::Listener {
  Fd lock;  // held for the life of the instance: whoever holds it owns the socket path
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
  std::vector<std::string> paths;
  if (options_.socket_path.empty()) {
    paths = single_instance_socket_paths(app.config().identifier, std::getenv("XDG_RUNTIME_DIR"));
  } else {
    paths.push_back(options_.socket_path);
    paths.insert(paths.end(), options_.fallback_socket_paths.begin(), options_.fallback_socket_paths.end());
  }
  const std::string handover = encode_handover({app.launch().args, app.launch().cwd});
  // Every launch tries the forms in the same order, so each finds the one the first took.
  for (const auto& path : paths) {
    sockaddr_un addr{};
    if (!fill_address(path, addr)) continue;
    auto form = probe_form(path, addr, handover, options_.client_timeout);
    if (form.state == FormState::HandedOver) return SetupOutcome::HandedOver;
    if (form.state == FormState::Unusable) continue;
    if (listen_at(app, path, addr, std::move(form.lock))) return SetupOutcome::Continue;
  }
  kf_core::log::warn(kLogTarget, "no single-instance socket could be used; running without the guard");
  return SetupOutcome::Continue;
}

bool SingleInstancePlugin::listen_at(AppHandle app, const std::string& path, const sockaddr_un& addr, Fd lock) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) (void)::unlink(path.c_str());
  auto listener = std::make_unique<Listener>();
  listener->lock = std::move(lock);
  listener->socket = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener->socket) return false;
  const mode_t old_mask = ::umask(0077);
  const int bound = ::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bind_err = errno;
  ::umask(old_mask);
  if (bound != 0 || ::listen(listener->socket.get(), 64) != 0) {
    kf_core::log::warn(kLogTarget, "cannot listen on a single-instance socket; trying the next form",
                       {{"path", path}, {"error", errno_text(bound != 0 ? bind_err : errno)}});
    if (bound == 0) (void)::unlink(path.c_str());
    return false;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    (void)::unlink(path.c_str());
    return false;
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
    return false;
  }
  listener_ = std::move(listener);
  listening_path_ = path;
  return true;
}

void SingleInstancePlugin::on_exit(AppHandle /*app*/) {
  // The thread is joined when the plug-in goes; a callback that still runs may need the loop.
  if (listener_) listener_->signal_stop();
  if (!listening_path_.empty()) (void)::unlink(listening_path_.c_str());
  listening_path_.clear();
  // Only once the socket is gone may the next launch take the path over.
  if (listener_) listener_->lock.reset();
}

}  // namespace kf_webview::plugins
