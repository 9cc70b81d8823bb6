#include "kf_webview/plugins/fs.hpp"

namespace kf_webview::plugins {

namespace {

// True when path equals dir or lies below it (both lexically normal and absolute).
bool within(const std::filesystem::path& path, const std::filesystem::path& dir, bool recursive) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  std::size_t below = 0;
  for (; p != path.end(); ++p) {
    if (!p->empty()) ++below;
  }
  return below == 0 || recursive || below == 1;
}

}  // namespace

std::expected<void, Error> FsScope::allow_directory(const std::filesystem::path& dir, bool recursive) {
  if (!dir.is_absolute()) return std::unexpected(Error::invalid_config("the directory is not absolute"));
  std::scoped_lock lock(mutex_);
  entries_.push_back({dir.lexically_normal(), recursive});
  return {};
}

bool FsScope::is_allowed(const std::filesystem::path& path) const {
  if (!path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  const auto normal = path.lexically_normal();
  std::scoped_lock lock(mutex_);
  for (const auto& entry : entries_) {
    if (within(normal, entry.dir, entry.recursive)) return true;
  }
  return false;
}

std::expected<SetupOutcome, Error> FsPlugin::setup(AppHandle app, const kf_core::util::json::Value& /*config*/) {
  app.manage(std::make_shared<FsScope>());
  return SetupOutcome::Continue;
}

}  // namespace kf_webview::plugins
