/*
 * Carries out the file-system commands of a page with POSIX calls. A handler reads its arguments,
 * has resolve_target walk and check the path, acts on the place the walk reached and answers the
 * call, stopping at the first failure. Operations on a name itself use the walk's entry; those on
 * contents use its target. Registration turns a table of handlers into commands that share one
 * constant environment, which holds the run-time scope and the system calls for writing.
 */
#include "plugins/fs/fs_commands.hpp"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kf_core/util/dir_stream.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/os_error.hpp"
#include "kf_webview/context.hpp"
#include "kf_webview/invoke.hpp"
#include "kf_webview/plugins/builtin_commands.hpp"
#include "kf_webview/plugins/fs.hpp"
#include "plugins/common/options_arg.hpp"
#include "plugins/fs/fs_target.hpp"
#include "plugins/fs/walked_path.hpp"
#include "plugins/fs/whole_file.hpp"

namespace kf_webview::plugins::fs {

namespace {

namespace json = kf_core::util::json;

using Bytes = std::vector<std::uint8_t>;

// Milliseconds with a fraction: 2 s and 500,000,000 ns give 2500.0. The sum is done in double, so
// nanoseconds are not kept exactly for present-day times.
double millis(const struct timespec& ts) {
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1.0e6;
}

// Builds the answer of stat and lstat. The keys birthtime and fileAttributes are present but null,
// because struct stat has no such fields to fill them from.
json::OrderedValue file_info(const struct stat& st) {
  json::OrderedValue v = json::OrderedValue::object();
  v["isFile"] = S_ISREG(st.st_mode);
  v["isDirectory"] = S_ISDIR(st.st_mode);
  v["isSymlink"] = S_ISLNK(st.st_mode);
  v["size"] = static_cast<std::uint64_t>(st.st_size);
  v["mtime"] = millis(st.st_mtim);
  v["atime"] = millis(st.st_atim);
  v["birthtime"] = nullptr;
  // True only when owner, group and others all lack the write bit: 0444 gives true, 0644 and 0464
  // give false. It describes the mode bits, not whether this process could write.
  v["readonly"] = (st.st_mode & 0222) == 0;
  v["fileAttributes"] = nullptr;
  v["dev"] = static_cast<std::uint64_t>(st.st_dev);
  v["ino"] = static_cast<std::uint64_t>(st.st_ino);
  // The whole st_mode, file type included: a regular file with permissions 0644 is reported as
  // octal 0100644.
  v["mode"] = static_cast<std::uint32_t>(st.st_mode);
  v["nlink"] = static_cast<std::uint64_t>(st.st_nlink);
  v["uid"] = static_cast<std::uint32_t>(st.st_uid);
  v["gid"] = static_cast<std::uint32_t>(st.st_gid);
  v["rdev"] = static_cast<std::uint64_t>(st.st_rdev);
  v["blksize"] = static_cast<std::uint64_t>(st.st_blksize);
  v["blocks"] = static_cast<std::uint64_t>(st.st_blocks);
  return v;
}

// The "mode" option: permission bits only (no set-id or sticky bits from a page).
std::expected<mode_t, std::string> read_mode(const Invoke& call, mode_t fallback) {
  auto options = args::read_options(call);
  if (!options) return std::unexpected(options.error());
  if (!*options) return fallback;
  const auto mode = (*options)->find("mode");
  if (mode == (*options)->end() || mode->is_null()) return fallback;
  auto m = json::read_u32(*mode);
  if (!m) return std::unexpected(args::invalid_args_text("options", call.command(), m.error()));
  // Masking drops the higher bits silently instead of refusing them: 04755 becomes 0755.
  return static_cast<mode_t>(*m & 0777);
}

// Without an "options" object the result is append false, create true, createNew false and mode
// 0644. The first option that cannot be read ends the reading with its error.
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

// Takes the bytes as a JSON array of numbers; one bad item fails the whole argument, so no partial
// data reaches a write.
std::expected<Bytes, std::string> read_data_bytes(const Invoke& call) {
  auto member = args::required_member(call, "data");
  if (!member) return std::unexpected(member.error());
  const Json& v = **member;
  if (!v.is_array()) {
    return std::unexpected(args::invalid_args_text("data", call.command(), "invalid type: " + json::describe(v) + ", expected a sequence"));
  }
  // Tested before the reserve, so an oversized array is refused without allocating a second
  // buffer. One item is one byte, and exactly kMaxFileBytes items still pass.
  if (v.size() > kMaxFileBytes) return std::unexpected(std::string("data too large to write at once"));
  Bytes out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto b = json::read_u32(item);
    // Needed before the narrowing cast, which would turn 256 into 0.
    if (!b || *b > 255) return std::unexpected(args::invalid_args_text("data", call.command(), "expected bytes (0 to 255)"));
    out.push_back(static_cast<std::uint8_t>(*b));
  }
  return out;
}

// What the commands share: the run-time folder, and the system calls through which whole-file
// writes reach the disk.
struct FsCommandEnv {
  std::shared_ptr<const FsScope> scope;
  kf_core::util::AtomicWriteSyscalls writes;
};

// One command of the group: reads its arguments from the call and answers it.
using Command = void (*)(Invoke& call, const FsScope& scope, const FsCommandEnv& env);

void exists_command(Invoke& call, const FsScope& s, const FsCommandEnv& /*env*/) {
  auto t = resolve_target(call, s, "path", "baseDir");
  if (args::reject_if_failed(call, t)) return;
  // Any failure to stat the entry is answered with false. A path that resolve_target refuses is
  // rejected with its text instead, so false does not stand for "not permitted".
  call.responder.resolve(Json(stat_place(t->entry).has_value()));
}

// "stat" follows a link at the end of the path, "lstat" describes the link itself.
void answer_stat(Invoke& call, const FsScope& s, bool follow) {
  auto t = resolve_target(call, s, "path", "baseDir");
  if (args::reject_if_failed(call, t)) return;
  const Place& place = follow ? t->target() : t->entry;
  auto st = stat_place(place);
  // The walk went past every link: one there now was put there since.
  if (st && follow && S_ISLNK(st->st_mode)) st = std::unexpected(ELOOP);
  if (!st) return call.responder.reject_text(os_error("failed to get information of", place.path(), st.error()));
  call.responder.resolve(file_info(*st));
}

void stat_command(Invoke& call, const FsScope& s, const FsCommandEnv& /*env*/) { answer_stat(call, s, true); }

void lstat_command(Invoke& call, const FsScope& s, const FsCommandEnv& /*env*/) { answer_stat(call, s, false); }

void read_dir_command(Invoke& call, const FsScope& s, const FsCommandEnv& /*env*/) {
  auto t = resolve_target(call, s, "path", "baseDir");
  if (args::reject_if_failed(call, t)) return;
  // Answers the call itself, so each use must also leave the handler. The text names the target,
  // not the path as the page wrote it.
  const auto failed = [&](int err) {
    call.responder.reject_text(
        fmt::format("failed to read directory {}: {}", t->target().path().native(), kf_core::util::errno_text(err)));
  };
  auto dir = open_place_dir(t->target());
  if (!dir) return failed(dir.error());
  // The opened folder is moved into the stream; from here on its descriptor is reached through
  // stream->fd().
  auto stream = kf_core::util::DirStream::open(std::move(*dir));
  if (!stream) return failed(stream.error());
  json::OrderedValue entries = json::OrderedValue::array();
  for (;;) {
    auto item = stream->next();
    if (!item) return failed(item.error());
    // An empty item marks the end of the folder, while a failed one above is a read error and
    // rejects the listing.
    if (!*item) break;
    const std::string name(**item);
    // Tested only once a further name has turned up, so a listing of exactly 100000 entries is
    // answered. One more rejects the whole call rather than giving a shortened list that looks
    // complete.
    if (entries.size() >= kMaxDirEntries) return call.responder.reject_text("too many directory entries");
    struct stat st {};
    // Looked up relative to the open folder, so renaming the folder meanwhile does no harm, and
    // without following links, so a link is listed as a link. An entry that cannot be described,
    // for example because it was deleted since, is left out.
    if (::fstatat(stream->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    json::OrderedValue entry = json::OrderedValue::object();
    entry["name"] = name;
    entry["isDirectory"] = S_ISDIR(st.st_mode);
    entry["isFile"] = S_ISREG(st.st_mode);
    entry["isSymlink"] = S_ISLNK(st.st_mode);
    entries.push_back(std::move(entry));
  }
  call.responder.resolve(entries);
}

void read_file_command(Invoke& call, const FsScope& s, const FsCommandEnv& /*env*/) {
  auto t = resolve_target(call, s, "path", "baseDir");
  if (args::reject_if_failed(call, t)) return;
  auto bytes = read_whole(t->target());
  if (args::reject_if_failed(call, bytes)) return;
  call.responder.resolve(Json(*bytes));
}

void read_text_file_command(Invoke& call, const FsScope& s, const FsCommandEnv& /*env*/) {
  auto t = resolve_target(call, s, "path", "baseDir");
  if (args::reject_if_failed(call, t)) return;
  auto bytes = read_whole(t->target());
  if (args::reject_if_failed(call, bytes)) return;
  // The bytes are copied into the string as they are; no line ending or encoding is converted
  // here.
  call.responder.resolve(Json(std::string(bytes->begin(), bytes->end())));
}

void write_file_command(Invoke& call, const FsScope& s, const FsCommandEnv& env) {
  // Data and options are read before the path is resolved, so a malformed argument is reported
  // ahead of a path refusal, and the disk is written only after all three have succeeded.
  auto data = read_data_bytes(call);
  if (args::reject_if_failed(call, data)) return;
  auto options = read_write_options(call);
  if (args::reject_if_failed(call, options)) return;
  auto t = resolve_target(call, s, "path", "baseDir");
  if (args::reject_if_failed(call, t)) return;
  auto written = write_whole(t->target(), *data, *options, env.writes);
  if (!written) return call.responder.reject_text(written.error());
  call.responder.resolve_null();
}

void write_text_file_command(Invoke& call, const FsScope& s, const FsCommandEnv& env) {
  auto data = args::read_string(call, "data");
  if (args::reject_if_failed(call, data)) return;
  // Counts bytes, not characters: a letter that takes two bytes in UTF-8 counts twice towards the
  // limit.
  if (data->size() > kMaxFileBytes) return call.responder.reject_text("data too large to write at once");
  auto options = read_write_options(call);
  if (args::reject_if_failed(call, options)) return;
  auto t = resolve_target(call, s, "path", "baseDir");
  if (args::reject_if_failed(call, t)) return;
  // Only a view of the string's storage, with no copy made; data has to stay alive and unchanged
  // until write_whole returns.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data->data());
  auto written = write_whole(t->target(), std::span(bytes, data->size()), *options, env.writes);
  if (!written) return call.responder.reject_text(written.error());
  call.responder.resolve_null();
}

void mkdir_command(Invoke& call, const FsScope& s, const FsCommandEnv& /*env*/) {
  auto recursive = args::read_option_bool(call, "recursive", false);
  if (args::reject_if_failed(call, recursive)) return;
  auto mode = read_mode(call, 0755);
  if (args::reject_if_failed(call, mode)) return;
  auto t = resolve_target(call, s, "path", "baseDir");
  if (args::reject_if_failed(call, t)) return;
  const Place& place = t->target();
  if (*recursive) {
    if (auto made = make_place_dirs(place); !made) {
      return call.responder.reject_text(fmt::format("failed to create directory {}: {}", place.path().native(),
                                                    kf_core::util::errno_text(made.error())));
    }
  } else {
    // Creates just the last component in the folder the walk reached. A missing parent is
    // therefore an error, and so is a name that already exists (EEXIST).
    auto dir = place.holder();
    // Yields the holder's error if there is no folder, else errno if mkdirat fails, else 0. The
    // process umask still applies to the mode: 0777 under umask 022 creates 0755.
    const int err = !dir ? dir.error() : ::mkdirat(*dir, place.name().c_str(), *mode) != 0 ? errno : 0;
    if (err != 0) return call.responder.reject_text(os_error("failed to create directory", place.path(), err));
  }
  call.responder.resolve_null();
}

void remove_command(Invoke& call, const FsScope& s, const FsCommandEnv& /*env*/) {
  auto recursive = args::read_option_bool(call, "recursive", false);
  if (args::reject_if_failed(call, recursive)) return;
  auto t = resolve_target(call, s, "path", "baseDir");
  if (args::reject_if_failed(call, t)) return;
  // The entry itself, in the folder the walk reached (EBUSY for the root, which has none).
  const Place& entry = t->entry;
  auto dir = entry.holder();
  // Carries the outcome through both branches below, with 0 for success, so that failures share
  // one message at the end.
  int err = dir ? 0 : dir.error();
  if (err == 0 && *recursive) {
    err = remove_tree_at(*dir, entry.name());  // never follows links inside
    if (err == ENOENT) err = 0;                // nothing there: nothing to do
  } else if (err == 0) {
    // The type decides the flag, since unlinkat removes a folder only with AT_REMOVEDIR and
    // anything else only without it. Links are not followed, so a link to a folder is unlinked and
    // the folder stays. Here a missing entry is an error, unlike in the recursive case, and a
    // folder with contents is refused by the system.
    struct stat st {};
    if (::fstatat(*dir, entry.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      err = errno;
    } else if (::unlinkat(*dir, entry.name().c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
      err = errno;
    }
  }
  if (err != 0) {
    return call.responder.reject_text(
        fmt::format("failed to remove {}: {}", entry.path().native(), kf_core::util::errno_text(err)));
  }
  call.responder.resolve_null();
}

void rename_command(Invoke& call, const FsScope& s, const FsCommandEnv& /*env*/) {
  // Both paths are resolved and checked before anything moves, each with its own base directory
  // option, so a refused destination leaves the source in place.
  auto from = resolve_target(call, s, "oldPath", "oldPathBaseDir");
  if (args::reject_if_failed(call, from)) return;
  auto to = resolve_target(call, s, "newPath", "newPathBaseDir");
  if (args::reject_if_failed(call, to)) return;
  // Both entries themselves, each in the folder its walk reached.
  const auto failed = [&](int err) { call.responder.reject_text(os_error("failed to rename", from->entry.path(), err)); };
  auto from_dir = from->entry.holder();
  if (!from_dir) return failed(from_dir.error());
  auto to_dir = to->entry.holder();
  if (!to_dir) return failed(to_dir.error());
  // An existing destination file is replaced, as rename does. Across file systems the call fails
  // with EXDEV, which is reported; there is no fallback to copying.
  if (::renameat(*from_dir, from->entry.name().c_str(), *to_dir, to->entry.name().c_str()) != 0) return failed(errno);
  call.responder.resolve_null();
}

// Copies by reading the whole source into memory and writing it out again, so the limits of
// read_whole and write_whole apply. The source is read before the destination is written; a failed
// read leaves the destination untouched.
void copy_file_command(Invoke& call, const FsScope& s, const FsCommandEnv& env) {
  auto from = resolve_target(call, s, "fromPath", "fromPathBaseDir");
  if (args::reject_if_failed(call, from)) return;
  auto to = resolve_target(call, s, "toPath", "toPathBaseDir");
  if (args::reject_if_failed(call, to)) return;
  WriteOptions w;
  // read_whole gets the address of w.mode, so the write below uses whatever mode it stores there.
  // The other write options keep the defaults of WriteOptions, as this command reads none from the
  // page.
  auto bytes = read_whole(from->target(), &w.mode);
  if (args::reject_if_failed(call, bytes)) return;
  auto written = write_whole(to->target(), *bytes, w, env.writes);
  if (!written) return call.responder.reject_text(written.error());
  call.responder.resolve_null();
}

struct NamedCommand {
  std::string_view name;
  Command run;
};

// To add a command, write a handler with the Command signature and list it here; the name follows
// "plugin:fs|" in the registration, so "stat" answers "plugin:fs|stat".
constexpr NamedCommand kCommands[] = {
    {"exists", exists_command},
    {"stat", stat_command},
    {"lstat", lstat_command},
    {"read_dir", read_dir_command},
    {"read_file", read_file_command},
    {"read_text_file", read_text_file_command},
    {"write_file", write_file_command},
    {"write_text_file", write_text_file_command},
    {"mkdir", mkdir_command},
    {"remove", remove_command},
    {"rename", rename_command},
    {"copy_file", copy_file_command},
};

}  // namespace

void register_fs_commands(const AppHandle& app, std::shared_ptr<const FsScope> runtime_scope,
                          kf_core::util::AtomicWriteSyscalls write_syscalls) {
  // Each registered handler holds a copy of this pointer, which keeps the scope and the write
  // calls alive after this function returns. Being const, it can be shared by calls without one
  // changing it for another.
  auto env = std::make_shared<const FsCommandEnv>(FsCommandEnv{std::move(runtime_scope), std::move(write_syscalls)});
  for (const auto& command : kCommands) {
    app.register_command(fmt::format("plugin:fs|{}", command.name),
                         [env, run = command.run](Invoke call) { run(call, *env->scope, *env); });
  }

  // A command that gains a handler in kCommands has to leave this list, so that each name is
  // registered once.
  register_not_supported(app, "fs",
                         {"create", "fstat", "ftruncate", "open", "read", "read_text_file_lines",
                          "read_text_file_lines_next", "seek", "truncate", "unwatch", "watch", "write"});
}

}  // namespace kf_webview::plugins::fs
