/*
 * Reads and writes the JSON file that maps window labels to their saved states. Reading is
 * forgiving: a file that cannot be used gives an empty map, and a malformed entry is dropped
 * without losing the others. Writing is strict and names the step that failed. The field names
 * used by serialize_window_states and read_entry must stay the same, since an entry that lacks one
 * of them is not read back.
 */
#include "kf_webview/plugins/window_state/state_file.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "kf_core/util/atomic_file.hpp"
#include "kf_core/util/json.hpp"

namespace kf_webview::plugins::window_state {

namespace json = kf_core::util::json;
namespace stdfs = std::filesystem;

namespace {

// An entry counts only if all ten fields are present with the right type; otherwise it is dropped
// whole, so a state never mixes saved values with defaults. A new field added here therefore makes
// entries from files that lack it unreadable.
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

// The step an atomic-write failure is reported under.
WindowStateError::WriteStep::Step write_step(kf_core::util::AtomicWriteError::Step step) {
  using From = kf_core::util::AtomicWriteError::Step;
  using To = WindowStateError::WriteStep::Step;
  // Several low-level steps share one reported step: Sync and Close become Flush, Link and Rename
  // become Rename, and Create, Stat and Chmod leave the switch to be reported as Open.
  switch (step) {
    case From::OpenFolder: return To::OpenFolder;
    case From::Random: return To::Random;
    case From::Write: return To::Write;
    case From::Sync:
    case From::Close: return To::Flush;
    case From::Link:
    case From::Rename: return To::Rename;
    case From::Create:
    case From::Stat:
    case From::Chmod: break;
  }
  return To::Open;
}

}  // namespace

bool is_transient_window(std::string_view label, std::string_view transient_prefix) {
  // Every string starts with the empty string, so without the first test an empty prefix would
  // make every window transient and nothing would be saved.
  return !transient_prefix.empty() && label.starts_with(transient_prefix);
}

std::expected<WindowStates, WindowStateError> parse_window_states(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return std::unexpected(WindowStateError::NotJson{doc.error()});
  if (!doc->is_object()) return std::unexpected(WindowStateError::NotAnObject{});
  WindowStates out;
  for (const auto& [label, value] : doc->items()) {
    // A bad entry is skipped and the loop goes on, so one broken window does not cost the others
    // their state.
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

// A file that is absent, too large, unreadable or not a JSON object gives the same result, an
// empty map, so the caller cannot tell a first run from a damaged file.
WindowStates read_window_states(const stdfs::path& file) {
  std::error_code ec;
  const auto size = stdfs::file_size(file, ec);
  // The size is checked before anything is read, so an oversized file is never loaded into memory.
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

std::expected<void, WindowStateError> write_window_states(const stdfs::path& file, const WindowStates& states) {
  const std::string text = serialize_window_states(states);

  std::error_code ec;
  const auto folder = file.parent_path();
  // A bare file name has an empty parent path, and there is no folder to create. For a folder that
  // already exists create_directories sets no error, so repeated saves pass through here.
  if (!folder.empty()) {
    stdfs::create_directories(folder, ec);
    if (ec) return std::unexpected(WindowStateError::CreateFolder{folder, ec.message()});
  }
  // A fresh file under a name nobody can guess (never one that exists), written and flushed,
  // renamed over the old one, then the folder flushed so the rename itself is kept.
  auto written = kf_core::util::write_file_atomically(file, text);
  if (!written) {
    const auto& error = written.error();
    return std::unexpected(WindowStateError::WriteStep{write_step(error.step), error.errno_value()});
  }
  // By now the new content already stands under the final name; only the flush of the folder
  // failed. The caller gets an error although a later read can find the new states.
  if (written->folder_sync_error != 0) {
    return std::unexpected(WindowStateError::WriteStep{WindowStateError::WriteStep::Step::FlushFolder,
                                                       written->folder_sync_error});
  }
  return {};
}

}  // namespace kf_webview::plugins::window_state
