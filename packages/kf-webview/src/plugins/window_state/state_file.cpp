#include "kf_webview/plugins/window_state/state_file.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "kf_core/util/hex.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/unique_fd.hpp"

namespace kf_webview::plugins::window_state {

namespace json = kf_core::util::json;
namespace stdfs = std::filesystem;

namespace {

std::optional<WindowState> read_entry(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto field = [&](const char* name) -> const json::Value* {
    auto it = v.find(name);
    return it == v.end() ? nullptr : &*it;
  };
  WindowState s;
  const auto u32 = [&](const char* name, std::uint32_t& out) {
    const auto* f = field(name);
    if (!f) return false;
    auto r = json::read_u32(*f);
    if (!r) return false;
    out = *r;
    return true;
  };
  const auto i32 = [&](const char* name, std::int32_t& out) {
    const auto* f = field(name);
    if (!f) return false;
    auto r = json::read_i32(*f);
    if (!r) return false;
    out = *r;
    return true;
  };
  const auto boolean = [&](const char* name, bool& out) {
    const auto* f = field(name);
    if (!f || !f->is_boolean()) return false;
    out = f->get<bool>();
    return true;
  };
  if (!u32("width", s.width) || !u32("height", s.height) || !i32("x", s.x) || !i32("y", s.y) ||
      !i32("prev_x", s.prev_x) || !i32("prev_y", s.prev_y) || !boolean("maximized", s.maximized) ||
      !boolean("visible", s.visible) || !boolean("decorated", s.decorated) || !boolean("fullscreen", s.fullscreen)) {
    return std::nullopt;
  }
  return s;
}

using kf_core::util::UniqueFd;

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// A name next to the file that nobody can guess: ".<name>.tmp-<16 random hex digits>".
std::expected<stdfs::path, std::string> temporary_name(const stdfs::path& file) {
  std::array<std::uint8_t, 8> random{};
  std::size_t got = 0;
  while (got < random.size()) {
    const ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("getrandom", errno));
    got += static_cast<std::size_t>(n);
  }
  return file.parent_path() / ("." + file.filename().string() + ".tmp-" + kf_core::util::hex_lower(random));
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool is_transient_window(std::string_view label) { return label.starts_with("hoist-"); }

std::expected<WindowStates, std::string> parse_window_states(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("window state is not a JSON object"));
  WindowStates out;
  for (const auto& [label, value] : doc->items()) {
    if (auto s = read_entry(value)) out.emplace(label, *s);
  }
  return out;
}

std::string serialize_window_states(const WindowStates& states) {
  json::OrderedValue doc = json::OrderedValue::object();
  for (const auto& [label, s] : states) {
    json::OrderedValue v = json::OrderedValue::object();
    v["width"] = s.width;
    v["height"] = s.height;
    v["x"] = s.x;
    v["y"] = s.y;
    v["prev_x"] = s.prev_x;
    v["prev_y"] = s.prev_y;
    v["maximized"] = s.maximized;
    v["visible"] = s.visible;
    v["decorated"] = s.decorated;
    v["fullscreen"] = s.fullscreen;
    doc[label] = std::move(v);
  }
  return json::dump_pretty(doc, 2);
}

WindowStates read_window_states(const stdfs::path& file) {
  std::error_code ec;
  const auto size = stdfs::file_size(file, ec);
  if (ec || size > kMaxStateFileBytes) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  if (!in.good() && !in.eof()) return {};
  auto parsed = parse_window_states(buf.str());
  if (!parsed) return {};
  return std::move(*parsed);
}

std::expected<void, std::string> write_window_states(const stdfs::path& file, const WindowStates& states) {
  WindowStates kept;
  for (const auto& [label, s] : states) {
    if (!is_transient_window(label)) kept.emplace(label, s);
  }
  const std::string text = serialize_window_states(kept);

  std::error_code ec;
  const auto folder = file.parent_path();
  if (!folder.empty()) {
    stdfs::create_directories(folder, ec);
    if (ec) return std::unexpected("create " + folder.string() + ": " + ec.message());
  }
  // A fresh file under a name nobody can guess (never one that exists), written and flushed,
  // renamed over the old one, then the folder flushed so the rename itself is kept.
  auto tmp = temporary_name(file);
  if (!tmp) return std::unexpected(tmp.error());
  UniqueFd fd(::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(errno_text("open", errno));
  const auto abandon = [&](const char* what, int err) {
    fd.reset();
    ::unlink(tmp->c_str());
    return std::unexpected(errno_text(what, err));
  };
  if (!write_all(fd.get(), text)) return abandon("write", errno);
  if (::fsync(fd.get()) != 0) return abandon("flush", errno);
  if (fd.close() != 0) return abandon("flush", errno);
  if (::rename(tmp->c_str(), file.c_str()) != 0) return abandon("rename", errno);
  const stdfs::path dir = folder.empty() ? stdfs::path(".") : folder;
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return std::unexpected(errno_text("open folder", errno));
  if (::fsync(dir_fd.get()) != 0) return std::unexpected(errno_text("flush folder", errno));
  return {};
}

}  // namespace kf_webview::plugins::window_state
