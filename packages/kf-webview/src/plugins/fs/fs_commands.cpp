#include "plugins/fs/fs_commands.hpp"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kf_core/util/json.hpp"
#include "kf_core/util/os_error.hpp"
#include "kf_core/util/unique_fd.hpp"
#include "kf_webview/acl/command_authority.hpp"
#include "kf_webview/context.hpp"
#include "kf_webview/invoke.hpp"
#include "kf_webview/plugins/builtin_commands.hpp"
#include "kf_webview/plugins/fs.hpp"
#include "kf_webview/plugins/fs/path_scope.hpp"
#include "plugins/common/base_directory_arg.hpp"
#include "plugins/common/command_args.hpp"
#include "plugins/fs/walked_path.hpp"

namespace kf_webview::plugins::fs {

namespace {

namespace json = kf_core::util::json;
namespace stdfs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

using Fd = kf_core::util::UniqueFd;

std::string os_error(std::string_view what, const stdfs::path& p, int err) {
  return fmt::format("{} {}: {}", what, p.native(), kf_core::util::errno_text(err));
}

// A path argument after the scope check: its canonical form (for operations that follow
// links) and the form with only its folder resolved (for operations on the entry itself).
// Both are reached through the descriptor walk (walked_path.hpp), never reopened by name.
struct Target {
  stdfs::path canonical;
  stdfs::path entry;
};

std::vector<PathEntry> flatten(const std::vector<std::vector<PathEntry>>& lists) {
  std::vector<PathEntry> out;
  for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
  return out;
}

std::expected<Target, std::string> resolve_target(const Invoke& call, const FsScope& runtime, std::string_view key,
                                                  std::string_view base_key) {
  auto text = args::read_string(call, key);
  if (!text) return std::unexpected(text.error());
  std::string full = *text;
  auto options = args::read_options(call);
  if (!options) return std::unexpected(options.error());
  if (*options) {
    const auto base = (*options)->find(std::string(base_key));
    if (base != (*options)->end() && !base->is_null()) {
      auto dir = args::resolve_base_directory_arg(call, "options", *base);
      if (!dir) return std::unexpected(dir.error());
      if (!full.empty() && full.front() == '/') return std::unexpected(refusal_text(PathRefusal::AbsoluteWithBase, full));
      full = (*dir / full).string();
    }
  }

  const auto env = path::process_environment();
  const auto app_dirs = path::app_directories(call.app.config().identifier, env);
  const auto user_dirs = path::user_directories(env);
  const acl::ScopeConverter<std::vector<PathEntry>> convert =
      [&](const acl::PermissionValue& v) -> std::optional<std::vector<PathEntry>> {
    auto entries = path_entries_from(v, app_dirs, user_dirs);
    if (entries.empty()) return std::nullopt;
    return entries;
  };
  const auto global = acl::global_scope<std::vector<PathEntry>>(call.grants.get(), "fs", convert);
  auto allow = flatten(global.allow);
  const auto deny = flatten(global.deny);
  const auto own = runtime.entries();
  allow.insert(allow.end(), own.begin(), own.end());

  auto canonical = check_path(full, allow, deny);
  if (!canonical) return std::unexpected(refusal_text(canonical.error(), full));
  Target target{*canonical, *canonical};
  auto lexical = checked_lexical_path(full);
  if (lexical && lexical->has_filename() && lexical->has_relative_path()) {
    auto parent = canonical_form(lexical->parent_path());
    if (!parent) return std::unexpected(refusal_text(PathRefusal::NoCanonical, full));
    target.entry = *parent / lexical->filename();
  }
  return target;
}

// Metadata of the path's last component, not following it, reached through the walk.
std::expected<struct stat, int> entry_stat(const stdfs::path& p) {
  auto parent = open_parent(p);
  if (!parent) return std::unexpected(parent.error());
  struct stat st {};
  const int rc = parent->name.empty() ? ::fstat(parent->dir.get(), &st)
                                      : ::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return std::unexpected(errno);
  return st;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

double millis(const struct timespec& ts) {
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1.0e6;
}

json::OrderedValue file_info(const struct stat& st) {
  json::OrderedValue v = json::OrderedValue::object();
  v["isFile"] = S_ISREG(st.st_mode);
  v["isDirectory"] = S_ISDIR(st.st_mode);
  v["isSymlink"] = S_ISLNK(st.st_mode);
  v["size"] = static_cast<std::uint64_t>(st.st_size);
  v["mtime"] = millis(st.st_mtim);
  v["atime"] = millis(st.st_atim);
  v["birthtime"] = nullptr;
  v["readonly"] = (st.st_mode & 0222) == 0;
  v["fileAttributes"] = nullptr;
  v["dev"] = static_cast<std::uint64_t>(st.st_dev);
  v["ino"] = static_cast<std::uint64_t>(st.st_ino);
  v["mode"] = static_cast<std::uint32_t>(st.st_mode);
  v["nlink"] = static_cast<std::uint64_t>(st.st_nlink);
  v["uid"] = static_cast<std::uint32_t>(st.st_uid);
  v["gid"] = static_cast<std::uint32_t>(st.st_gid);
  v["rdev"] = static_cast<std::uint64_t>(st.st_rdev);
  v["blksize"] = static_cast<std::uint64_t>(st.st_blksize);
  v["blocks"] = static_cast<std::uint64_t>(st.st_blocks);
  return v;
}

// The file's bytes; `mode` (when given) receives its permission bits.
std::expected<Bytes, std::string> read_whole(const stdfs::path& p, mode_t* mode = nullptr) {
  auto parent = open_parent(p);
  if (!parent) return std::unexpected(os_error("failed to open", p, parent.error()));
  Fd fd(::openat(parent->dir.get(), parent->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(os_error("failed to open", p, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error("failed to read", p, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("not a regular file: {}", p.native()));
  if (mode) *mode = st.st_mode & 0777;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    return std::unexpected(fmt::format("file too large to read at once: {}", p.native()));
  }
  Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("failed to read", p, errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
      return std::unexpected(fmt::format("file too large to read at once: {}", p.native()));
    }
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

struct WriteOptions {
  bool append = false;
  bool create = true;
  bool create_new = false;
  mode_t mode = 0644;
};

// The "mode" option: permission bits only (no set-id or sticky bits from a page).
std::expected<mode_t, std::string> read_mode(const Invoke& call, mode_t fallback) {
  auto options = args::read_options(call);
  if (!options) return std::unexpected(options.error());
  if (!*options) return fallback;
  const auto mode = (*options)->find("mode");
  if (mode == (*options)->end() || mode->is_null()) return fallback;
  auto m = json::read_u32(*mode);
  if (!m) return std::unexpected(args::invalid_args_text("options", call.command(), m.error()));
  return static_cast<mode_t>(*m & 0777);
}

std::expected<WriteOptions, std::string> read_write_options(const Invoke& call) {
  WriteOptions w;
  auto append = args::read_option_bool(call, "append", false);
  if (!append) return std::unexpected(append.error());
  auto create = args::read_option_bool(call, "create", true);
  if (!create) return std::unexpected(create.error());
  auto create_new = args::read_option_bool(call, "createNew", false);
  if (!create_new) return std::unexpected(create_new.error());
  w.append = *append;
  w.create = *create;
  w.create_new = *create_new;
  auto mode = read_mode(call, 0644);
  if (!mode) return std::unexpected(mode.error());
  w.mode = *mode;
  return w;
}

std::expected<void, std::string> write_whole(const stdfs::path& p, std::span<const std::uint8_t> data,
                                             const WriteOptions& w) {
  int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (w.append ? O_APPEND : O_TRUNC);
  if (w.create || w.create_new) flags |= O_CREAT;
  if (w.create_new) flags |= O_EXCL;
  auto parent = open_parent(p);
  if (!parent) return std::unexpected(os_error("failed to open", p, parent.error()));
  Fd fd(::openat(parent->dir.get(), parent->name.c_str(), flags, w.mode));
  if (fd.get() < 0) return std::unexpected(os_error("failed to open", p, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(fmt::format("not a regular file: {}", p.native()));
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("failed to write", p, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd.release()) != 0) return std::unexpected(os_error("failed to write", p, errno));
  return {};
}

std::expected<Bytes, std::string> read_data_bytes(const Invoke& call) {
  auto member = args::required_member(call, "data");
  if (!member) return std::unexpected(member.error());
  const Json& v = **member;
  if (!v.is_array()) {
    return std::unexpected(args::invalid_args_text("data", call.command(), "invalid type: " + json::describe(v) + ", expected a sequence"));
  }
  if (v.size() > kMaxFileBytes) return std::unexpected(std::string("data too large to write at once"));
  Bytes out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto b = json::read_u32(item);
    if (!b || *b > 255) return std::unexpected(args::invalid_args_text("data", call.command(), "expected bytes (0 to 255)"));
    out.push_back(static_cast<std::uint8_t>(*b));
  }
  return out;
}

using Handler = std::function<void(Invoke& call, const FsScope& scope)>;

void add(const AppHandle& app, std::string_view command, const std::shared_ptr<const FsScope>& scope, Handler handler) {
  app.register_command(fmt::format("plugin:fs|{}", command), [scope, handler = std::move(handler)](Invoke call) {
    handler(call, *scope);
  });
}

}  // namespace

void register_fs_commands(const AppHandle& app, std::shared_ptr<const FsScope> runtime_scope) {
  const auto& scope = runtime_scope;

  add(app, "exists", scope, [](Invoke& call, const FsScope& s) {
    auto t = resolve_target(call, s, "path", "baseDir");
    if (args::reject_if_failed(call, t)) return;
    call.responder.resolve(Json(entry_stat(t->entry).has_value()));
  });

  const auto stat_command = [](bool follow) {
    return [follow](Invoke& call, const FsScope& s) {
      auto t = resolve_target(call, s, "path", "baseDir");
      if (args::reject_if_failed(call, t)) return;
      const auto& p = follow ? t->canonical : t->entry;
      auto st = entry_stat(p);
      // The canonical form ends in no link: one there now was put there since the check.
      if (st && follow && S_ISLNK(st->st_mode)) st = std::unexpected(ELOOP);
      if (!st) return call.responder.reject_text(os_error("failed to get information of", p, st.error()));
      call.responder.resolve(file_info(*st));
    };
  };
  add(app, "stat", scope, stat_command(true));
  add(app, "lstat", scope, stat_command(false));

  add(app, "read_dir", scope, [](Invoke& call, const FsScope& s) {
    auto t = resolve_target(call, s, "path", "baseDir");
    if (args::reject_if_failed(call, t)) return;
    const auto failed = [&](int err) {
      call.responder.reject_text(fmt::format("failed to read directory {}: {}", t->canonical.native(), kf_core::util::errno_text(err)));
    };
    auto dir = open_dir(t->canonical);
    if (!dir) return failed(dir.error());
    std::unique_ptr<DIR, DirCloser> stream(::fdopendir(dir->get()));
    if (!stream) return failed(errno);
    (void)dir->release();  // the stream owns it now
    json::OrderedValue entries = json::OrderedValue::array();
    errno = 0;
    while (const dirent* item = ::readdir(stream.get())) {
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      if (entries.size() >= kMaxDirEntries) return call.responder.reject_text("too many directory entries");
      struct stat st {};
      if (::fstatat(::dirfd(stream.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        errno = 0;
        continue;
      }
      json::OrderedValue entry = json::OrderedValue::object();
      entry["name"] = name;
      entry["isDirectory"] = S_ISDIR(st.st_mode);
      entry["isFile"] = S_ISREG(st.st_mode);
      entry["isSymlink"] = S_ISLNK(st.st_mode);
      entries.push_back(std::move(entry));
      errno = 0;
    }
    if (errno != 0) return failed(errno);
    call.responder.resolve(entries);
  });

  add(app, "read_file", scope, [](Invoke& call, const FsScope& s) {
    auto t = resolve_target(call, s, "path", "baseDir");
    if (args::reject_if_failed(call, t)) return;
    auto bytes = read_whole(t->canonical);
    if (args::reject_if_failed(call, bytes)) return;
    call.responder.resolve(Json(*bytes));
  });

  add(app, "read_text_file", scope, [](Invoke& call, const FsScope& s) {
    auto t = resolve_target(call, s, "path", "baseDir");
    if (args::reject_if_failed(call, t)) return;
    auto bytes = read_whole(t->canonical);
    if (args::reject_if_failed(call, bytes)) return;
    call.responder.resolve(Json(std::string(bytes->begin(), bytes->end())));
  });

  add(app, "write_file", scope, [](Invoke& call, const FsScope& s) {
    auto data = read_data_bytes(call);
    if (args::reject_if_failed(call, data)) return;
    auto options = read_write_options(call);
    if (args::reject_if_failed(call, options)) return;
    auto t = resolve_target(call, s, "path", "baseDir");
    if (args::reject_if_failed(call, t)) return;
    auto written = write_whole(t->canonical, *data, *options);
    if (!written) return call.responder.reject_text(written.error());
    call.responder.resolve_null();
  });

  add(app, "write_text_file", scope, [](Invoke& call, const FsScope& s) {
    auto data = args::read_string(call, "data");
    if (args::reject_if_failed(call, data)) return;
    if (data->size() > kMaxFileBytes) return call.responder.reject_text("data too large to write at once");
    auto options = read_write_options(call);
    if (args::reject_if_failed(call, options)) return;
    auto t = resolve_target(call, s, "path", "baseDir");
    if (args::reject_if_failed(call, t)) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data->data());
    auto written = write_whole(t->canonical, std::span(bytes, data->size()), *options);
    if (!written) return call.responder.reject_text(written.error());
    call.responder.resolve_null();
  });

  add(app, "mkdir", scope, [](Invoke& call, const FsScope& s) {
    auto recursive = args::read_option_bool(call, "recursive", false);
    if (args::reject_if_failed(call, recursive)) return;
    auto mode = read_mode(call, 0755);
    if (args::reject_if_failed(call, mode)) return;
    auto t = resolve_target(call, s, "path", "baseDir");
    if (args::reject_if_failed(call, t)) return;
    if (*recursive) {
      if (auto made = make_dirs(t->canonical); !made) {
        return call.responder.reject_text(
            fmt::format("failed to create directory {}: {}", t->canonical.native(), kf_core::util::errno_text(made.error())));
      }
    } else {
      auto parent = open_parent(t->canonical);
      const int err = !parent ? parent.error()
                      : ::mkdirat(parent->dir.get(), parent->name.c_str(), *mode) != 0 ? errno
                                                                                     : 0;
      if (err != 0) return call.responder.reject_text(os_error("failed to create directory", t->canonical, err));
    }
    call.responder.resolve_null();
  });

  add(app, "remove", scope, [](Invoke& call, const FsScope& s) {
    auto recursive = args::read_option_bool(call, "recursive", false);
    if (args::reject_if_failed(call, recursive)) return;
    auto t = resolve_target(call, s, "path", "baseDir");
    if (args::reject_if_failed(call, t)) return;
    auto parent = open_parent(t->entry);
    int err = parent ? 0 : parent.error();
    if (parent && parent->name.empty()) err = EBUSY;  // never the root itself
    if (err == 0 && *recursive) {
      err = remove_tree_at(parent->dir.get(), parent->name);  // never follows links inside
      if (err == ENOENT) err = 0;                              // nothing there: nothing to do
    } else if (err == 0) {
      struct stat st {};
      if (::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
      } else if (::unlinkat(parent->dir.get(), parent->name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        err = errno;
      }
    }
    if (err != 0) return call.responder.reject_text(fmt::format("failed to remove {}: {}", t->entry.native(), kf_core::util::errno_text(err)));
    call.responder.resolve_null();
  });

  add(app, "rename", scope, [](Invoke& call, const FsScope& s) {
    auto from = resolve_target(call, s, "oldPath", "oldPathBaseDir");
    if (args::reject_if_failed(call, from)) return;
    auto to = resolve_target(call, s, "newPath", "newPathBaseDir");
    if (args::reject_if_failed(call, to)) return;
    auto from_parent = open_parent(from->entry);
    if (!from_parent) return call.responder.reject_text(os_error("failed to rename", from->entry, from_parent.error()));
    auto to_parent = open_parent(to->entry);
    if (!to_parent) return call.responder.reject_text(os_error("failed to rename", from->entry, to_parent.error()));
    if (::renameat(from_parent->dir.get(), from_parent->name.c_str(), to_parent->dir.get(), to_parent->name.c_str()) != 0) {
      return call.responder.reject_text(os_error("failed to rename", from->entry, errno));
    }
    call.responder.resolve_null();
  });

  add(app, "copy_file", scope, [](Invoke& call, const FsScope& s) {
    auto from = resolve_target(call, s, "fromPath", "fromPathBaseDir");
    if (args::reject_if_failed(call, from)) return;
    auto to = resolve_target(call, s, "toPath", "toPathBaseDir");
    if (args::reject_if_failed(call, to)) return;
    WriteOptions w;
    auto bytes = read_whole(from->canonical, &w.mode);
    if (args::reject_if_failed(call, bytes)) return;
    auto written = write_whole(to->canonical, *bytes, w);
    if (!written) return call.responder.reject_text(written.error());
    call.responder.resolve_null();
  });

  register_not_supported(app, "fs",
                         {"create", "fstat", "ftruncate", "open", "read", "read_text_file_lines",
                          "read_text_file_lines_next", "seek", "truncate", "unwatch", "watch", "write"});
}

}  // namespace kf_webview::plugins::fs
