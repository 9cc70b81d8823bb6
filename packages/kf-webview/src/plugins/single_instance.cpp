#include "kf_webview/plugins/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kf_core/log.hpp"
#include "kf_core/util/hex.hpp"
#include "kf_core/util/os_error.hpp"
#include "kf_core/util/sha256.hpp"
#include "kf_core/util/unique_fd.hpp"
#include "kf_webview/context.hpp"
#include "kf_webview/plugins/path/base_directories.hpp"

namespace kf_webview::plugins {

namespace json = kf_core::util::json;

namespace {

using kf_core::util::errno_text;

constexpr std::string_view kLogTarget = "kf_webview::single_instance";
constexpr std::string_view kHandOverUnconfirmed = "the running instance did not confirm it";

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

// Reads the whole message from a connected peer: at most `cap` bytes, before the deadline.
std::optional<std::string> read_message(int fd, std::chrono::milliseconds timeout, std::size_t cap) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string message;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (n == 0) return message;
    if (message.size() + static_cast<std::size_t>(n) > cap) return std::nullopt;
    message.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// The hand-over's answer once the message has been read and taken.
constexpr std::string_view kAck = "ok\n";

// Whether nobody but this user (and root) can replace an entry of the folder: every folder on
// the way is owned by root or this user and is writable by nobody else, or has the sticky bit
// (as /tmp has, where only an entry's owner may remove or rename it).
bool folder_is_safe(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(folder, ec);
  if (ec) return false;
  const uid_t me = ::geteuid();
  const auto ours = [me](uid_t uid) { return uid == 0 || uid == me; };
  std::filesystem::path prefix;
  for (const auto& part : absolute.lexically_normal()) {
    prefix /= part;
    struct stat st{};
    if (::lstat(prefix.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      if (!ours(st.st_uid) || ::stat(prefix.c_str(), &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode) || !ours(st.st_uid)) return false;
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) return false;
  }
  return true;
}

// What is at a socket path before anything connects to it: nothing; a socket of this user in
// a folder nobody else can replace it in; or anything else (a link, another user's entry, a
// file, a folder others may rewrite), which no launch follows, removes or hands over to.
enum class SocketEntry { Nothing, OurSocket, NotOurs };

SocketEntry entry_at(const std::string& path) {
  if (!folder_is_safe(std::filesystem::path(path).parent_path())) {
    kf_core::log::warn(kLogTarget, "a single-instance path lies in a folder others can change", {{"path", path}});
    return SocketEntry::NotOurs;
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? SocketEntry::Nothing : SocketEntry::NotOurs;
  if (S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) return SocketEntry::OurSocket;
  kf_core::log::warn(kLogTarget, "a single-instance path holds something not ours", {{"path", path}});
  return SocketEntry::NotOurs;
}

// Reads the peer's greeting: Greeted when it is exactly `want`; Closed when the peer ended the
// connection before a byte came (an instance on its way out); Foreign for anything else,
// silence until the deadline included.
enum class Greeting { Greeted, Closed, Foreign };

Greeting read_greeting(int fd, std::string_view want, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string got;
  while (got.size() < want.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Greeting::Foreign;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Greeting::Foreign;
    char buffer[128];
    const auto n = ::recv(fd, buffer, std::min(sizeof buffer, want.size() - got.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return got.empty() && (n == 0 || errno == ECONNRESET) ? Greeting::Closed : Greeting::Foreign;
    got.append(buffer, static_cast<std::size_t>(n));
    if (!want.starts_with(got)) return Greeting::Foreign;
  }
  return Greeting::Greeted;
}

bool is_private_directory(const char* dir) {
  struct stat st{};
  if (::stat(dir, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// One connection attempt at a socket path: handed over to an instance of ours; nobody there
// (nothing at the path, or nobody accepting on it); an instance too busy to accept in time, or
// on its way out; a path that cannot serve (not ours, or a peer that does not speak our
// hand-over); or an instance of ours that did not take the launch (TooLarge: the message is
// beyond what a hand-over carries, so it was not sent).
enum class Probe { HandedOver, NoInstance, Busy, Unreachable, Failed, TooLarge };

// The launch's side of the hand-over: connect, wait for the instance's greeting, send the
// message, and count it delivered only once the instance has answered that it took it.
Probe hand_over(const std::string& path, const sockaddr_un& addr, const std::string& greeting,
                const std::string& handover, std::chrono::milliseconds timeout, std::size_t cap) {
  switch (entry_at(path)) {
    case SocketEntry::Nothing: return Probe::NoInstance;
    case SocketEntry::NotOurs: return Probe::Unreachable;
    case SocketEntry::OurSocket: break;
  }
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
  // An instance serves one connection at a time and gives each peer at most `timeout`: a
  // launch queued behind one stuck peer still hears the greeting within twice that.
  switch (read_greeting(client.get(), greeting, 2 * timeout)) {
    case Greeting::Greeted: break;
    case Greeting::Closed: return Probe::Busy;
    case Greeting::Foreign:
      kf_core::log::warn(kLogTarget, "a socket at a single-instance path does not speak the hand-over", {{"path", path}});
      return Probe::Unreachable;
  }
  if (handover.size() > cap) return Probe::TooLarge;
  if (!send_all(client.get(), handover)) return Probe::Failed;
  ::shutdown(client.get(), SHUT_WR);
  const auto answer = read_message(client.get(), timeout, kAck.size());
  return answer && *answer == kAck ? Probe::HandedOver : Probe::Failed;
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

enum class FormState { HandedOver, TakeOver, Unusable, Failed, TooLarge };

struct Form {
  FormState state;
  Fd lock;  // for a take-over: held for the life of the instance
};

Form form_of(Probe probe) {
  switch (probe) {
    case Probe::HandedOver: return {FormState::HandedOver, Fd()};
    case Probe::Failed: return {FormState::Failed, Fd()};
    case Probe::TooLarge: return {FormState::TooLarge, Fd()};
    case Probe::NoInstance:
    case Probe::Busy:
    case Probe::Unreachable: break;
  }
  return {FormState::Unusable, Fd()};
}

// What a launch does at one socket path: hand over to the instance there, take the path over
// (holding its lock, after nobody answered on it once more), or leave it for the next form.
// Another launch that holds the lock is taking the path over; once it listens, this one
// hands over. One that never does within the time a peer has is given up on.
Form probe_form(const std::string& path, const sockaddr_un& addr, const std::string& greeting,
                const std::string& handover, std::chrono::milliseconds timeout, std::size_t cap) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const Probe probe = hand_over(path, addr, greeting, handover, timeout, cap);
    if (probe != Probe::NoInstance && probe != Probe::Busy) return form_of(probe);
    if (probe == Probe::NoInstance) {
      auto lock = take_lock(path + ".lock");
      if (lock.state == LockState::Unusable) return {FormState::Unusable, Fd()};
      if (lock.state == LockState::Taken) {
        // With the lock, nobody else takes the path over; the socket there is removed only
        // when nobody answers on it.
        const Probe again = hand_over(path, addr, greeting, handover, timeout, cap);
        if (again == Probe::NoInstance) return {FormState::TakeOver, std::move(lock.fd)};
        return form_of(again);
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

// The socket paths inside one folder: the full name, then the short one, each where it fits
// into a socket address.
void add_forms_in(std::vector<std::string>& paths, std::string dir, std::string_view identifier) {
  std::string name(identifier);
  for (auto& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  name += "_si.sock";
  const auto digest = kf_core::util::sha256(identifier);
  const std::string short_name = "kf-" + kf_core::util::hex_lower(std::span<const std::uint8_t>(digest.data(), 4)) + ".sock";
  const auto fits = [](const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); };
  if (!dir.ends_with('/')) dir += '/';
  if (fits(dir + name)) paths.push_back(dir + name);
  if (fits(dir + short_name)) paths.push_back(dir + short_name);
}

// Makes the folder of our own when it is missing (with its missing parents, each private) and
// tells whether it may serve: a folder of this user, not a link, that nobody else can change.
bool prepare_own_folder(const std::filesystem::path& dir) {
  if (dir.empty() || !dir.is_absolute()) return false;
  std::filesystem::path prefix;
  for (const auto& part : dir.lexically_normal()) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || !folder_is_safe(dir)) {
    kf_core::log::warn(kLogTarget, "the single-instance folder of our own is not ours", {{"path", dir.string()}});
    return false;
  }
  return true;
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

std::string handover_greeting(std::string_view identifier) {
  return "kf-single-instance 1 " + std::string(identifier) + "\n";
}

std::vector<std::string> single_instance_socket_paths(std::string_view identifier, const char* runtime_dir) {
  std::vector<std::string> paths;
  if (runtime_dir && *runtime_dir == '/' && is_private_directory(runtime_dir)) add_forms_in(paths, runtime_dir, identifier);
  add_forms_in(paths, "/tmp", identifier);
  return paths;
}

std::string single_instance_own_folder(std::string_view identifier) {
  const auto user = path::user_directories(path::process_environment());
  if (!user.cache || identifier.empty() || identifier.find('/') != std::string_view::npos) return {};
  return (*user.cache / (std::string(identifier) + ".instance")).string();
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

  void serve(AppHandle app, const SecondInstanceCallback& callback, const std::string& greeting,
             std::chrono::milliseconds timeout, std::size_t cap) {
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
      set_timeouts(conn.get(), timeout);
      // The greeting tells a launch that an instance of ours is here before it sends anything.
      if (!send_all(conn.get(), greeting)) continue;
      auto message = read_message(conn.get(), timeout, cap);
      if (!message) {
        kf_core::log::warn(kLogTarget, "dropped a hand-over that could not be read");
        continue;
      }
      auto handover = decode_handover(*message);
      if (!handover) {
        kf_core::log::warn(kLogTarget, "dropped a malformed hand-over");
        continue;
      }
      // The launch ends once it has this answer; it counts as handed over only with it.
      (void)send_all(conn.get(), kAck);
      conn.reset();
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
  const std::string& identifier = app.config().identifier;
  std::vector<std::string> paths;
  std::string own_folder = options_.own_folder;
  if (options_.socket_path.empty()) {
    paths = single_instance_socket_paths(identifier, std::getenv("XDG_RUNTIME_DIR"));
    if (own_folder.empty()) own_folder = single_instance_own_folder(identifier);
  } else {
    paths.push_back(options_.socket_path);
    paths.insert(paths.end(), options_.fallback_socket_paths.begin(), options_.fallback_socket_paths.end());
  }
  const std::string greeting = handover_greeting(identifier);
  const std::string handover = encode_handover({app.launch().args, app.launch().cwd});
  // Every launch tries the forms in the same order, so each finds the one the first took. The
  // folder of our own comes last and is made only when every shared form was unusable (another
  // user may hold all the names in a shared folder).
  const std::size_t shared_forms = paths.size();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string path = paths[i];
    sockaddr_un addr{};
    if (fill_address(path, addr)) {
      auto form = probe_form(path, addr, greeting, handover, options_.client_timeout, options_.max_handover_bytes);
      switch (form.state) {
        case FormState::HandedOver: return SetupOutcome::HandedOver;
        case FormState::Failed: return std::unexpected(Error::hand_over_failed(std::string(kHandOverUnconfirmed)));
        case FormState::TooLarge:
          return std::unexpected(Error::hand_over_failed(fmt::format(
              "its arguments take {} bytes, more than the {} a hand-over carries", handover.size(),
              options_.max_handover_bytes)));
        case FormState::TakeOver:
          if (listen_at(app, path, addr, greeting, std::move(form.lock))) return SetupOutcome::Continue;
          break;
        case FormState::Unusable: break;
      }
    }
    if (i + 1 == shared_forms && !own_folder.empty() && prepare_own_folder(own_folder)) {
      add_forms_in(paths, own_folder, identifier);
    }
  }
  kf_core::log::warn(kLogTarget, "no single-instance socket could be used; running without the guard");
  return SetupOutcome::Continue;
}

bool SingleInstancePlugin::listen_at(AppHandle app, const std::string& path, const sockaddr_un& addr,
                                     const std::string& greeting, Fd lock) {
  // Only a stale socket of ours is removed; the path was checked under the lock just now.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) (void)::unlink(path.c_str());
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
    raw->thread = std::thread([raw, app, callback = callback_, greeting, timeout = options_.client_timeout,
                               cap = options_.max_handover_bytes] { raw->serve(app, callback, greeting, timeout, cap); });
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
