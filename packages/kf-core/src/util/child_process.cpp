#include "kf_core/util/child_process.hpp"

#include "tree_keeper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace kf_core::util {

namespace {

// Where a child run from a descriptor finds it (see SpawnOptions::program_fd).
constexpr int kProgramFd = STDERR_FILENO + 1;
constexpr const char* kProgramFdPath = "/proc/self/fd/3";

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnActions {
 public:
  SpawnActions() { rc_ = ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() {
    if (rc_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  int status() const { return rc_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int rc_ = 0;
};

class SpawnAttr {
 public:
  SpawnAttr() { rc_ = ::posix_spawnattr_init(&attr_); }
  ~SpawnAttr() {
    if (rc_ == 0) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  int status() const { return rc_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  int rc_ = 0;
};

// The reading end of the child's standard input, and the writing end we keep until it runs.
std::expected<Pipe, int> make_stdin(ChildStdin source) {
  if (source == ChildStdin::closed_pipe) return make_pipe();
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.get() < 0) return std::unexpected(errno);
  return Pipe{std::move(null_in), UniqueFd()};
}

// The parent of a process from /proc/<pid>/stat: the field after the state, behind the
// command name in parentheses (which may itself hold ") ").
std::optional<pid_t> parent_of(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  long parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return static_cast<pid_t>(parent);
}

// Every process below `root`, found through the parent links of all processes now.
std::vector<pid_t> descendants_of(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    if (const auto parent = parent_of(it->path() / "stat")) children.emplace(*parent, pid);
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    const auto [first, last] = children.equal_range(p);
    for (auto it = first; it != last; ++it) {
      if (std::find(out.begin(), out.end(), it->second) != out.end()) continue;
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

// {program, args..., nullptr}, pointing into the strings given.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::expected<ChildProcess, int> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                             const SpawnOptions& options) {
  // A NUL byte would silently cut the program, an argument or the directory short.
  const auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (has_nul(program) || (options.cwd && has_nul(*options.cwd))) return std::unexpected(EINVAL);
  if (options.program_fd && *options.program_fd <= STDERR_FILENO) return std::unexpected(EBADF);
  for (const auto& arg : args) {
    if (has_nul(arg)) return std::unexpected(EINVAL);
  }

  auto in = make_stdin(options.stdin_source);
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());

  if (options.keep_tree) {
    std::vector<char*> argv = argv_of(program, args);
    auto keeper = detail::start_keeper(detail::KeeperLaunch{
        .program = program.c_str(),
        .argv = argv.data(),
        .envp = environ,
        .search_path = options.search_path,
        .cwd = options.cwd ? options.cwd->c_str() : nullptr,
        .stdin_fd = in->read.get(),
        .stdout_fd = out->write.get(),
        .stderr_fd = err->write.get(),
    });
    if (!keeper) return std::unexpected(keeper.error());
    return ChildProcess{*keeper, std::move(out->read), std::move(err->read)};
  }

  SpawnActions actions;
  if (actions.status() != 0) return std::unexpected(actions.status());
  // dup2 clears close-on-exec on the three targets; closefrom then leaves the child nothing
  // else, whatever another part of the process opened without the flag.
  int rc = ::posix_spawn_file_actions_adddup2(actions.get(), in->read.get(), STDIN_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), STDERR_FILENO);
  int first_closed = STDERR_FILENO + 1;
  if (rc == 0 && options.program_fd) {
    rc = ::posix_spawn_file_actions_adddup2(actions.get(), *options.program_fd, kProgramFd);
    first_closed = kProgramFd + 1;
  }
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), first_closed);
  if (rc == 0 && options.cwd) rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd->c_str());
  if (rc != 0) return std::unexpected(rc);

  SpawnAttr attr;
  if (attr.status() != 0) return std::unexpected(attr.status());
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  rc = ::posix_spawnattr_setsigdefault(attr.get(), &default_signals);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(attr.get(), &no_signals);
  if (rc == 0 && options.own_process_group) {
    rc = ::posix_spawnattr_setpgroup(attr.get(), 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (rc == 0) rc = ::posix_spawnattr_setflags(attr.get(), flags);
  if (rc != 0) return std::unexpected(rc);

  std::vector<char*> argv = argv_of(program, args);
  pid_t pid = -1;
  if (options.program_fd) {
    // The descriptor's own entry in /proc names the file it holds, not a path looked up anew.
    rc = ::posix_spawn(&pid, kProgramFdPath, actions.get(), attr.get(), argv.data(), environ);
    if (rc != 0) return std::unexpected(rc);
    return ChildProcess{pid, std::move(out->read), std::move(err->read)};
  }
  rc = options.search_path
           ? ::posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ)
           : ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (rc != 0) return std::unexpected(rc);

  // Our copies of the child's ends close here, so each stream ends when the child's side
  // does, and standard input is at end of file.
  return ChildProcess{pid, std::move(out->read), std::move(err->read)};
}

void kill_process_tree(pid_t pid) {
  if (pid <= 0) return;
  (void)::kill(-pid, SIGSTOP);
  (void)::kill(pid, SIGSTOP);
  std::vector<pid_t> tree;
  // A process that forked between two looks is found in the next one; stopped processes
  // fork no more.
  for (int look = 0; look < 4; ++look) {
    bool grew = false;
    for (const pid_t p : descendants_of(pid)) {
      if (std::find(tree.begin(), tree.end(), p) != tree.end()) continue;
      (void)::kill(p, SIGSTOP);
      tree.push_back(p);
      grew = true;
    }
    if (!grew) break;
  }
  (void)::kill(pid, SIGKILL);
  for (const pid_t p : tree) (void)::kill(p, SIGKILL);
  (void)::kill(-pid, SIGKILL);
}

bool child_has_ended(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) return true;
    if (r != 0 && errno != EINTR) return true;  // nothing to wait for: the waiting below says so
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> wait_child(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace kf_core::util
