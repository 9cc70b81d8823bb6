/*
 * Holds the folder entries allowed at run time and connects the file-system commands to them.
 * Setup gives the same FsScope to the app state and to the command handlers, so a change made
 * through one is seen by the other.
 */
#include "kf_webview/plugins/fs.hpp"

#include "plugins/fs/fs_commands.hpp"

namespace kf_webview::plugins {

std::expected<void, Error> FsScope::allow_directory(const std::filesystem::path& dir, bool recursive) {
  auto lexical = fs::checked_lexical_path(dir.native());
  // A refused path returns before the lock, leaving entries_ as it was.
  if (!lexical) return std::unexpected(Error::invalid_config(fs::refusal_text(lexical.error(), dir.native())));
  auto entries = fs::folder_entries(*lexical, recursive);
  std::scoped_lock lock(mutex_);
  entries_ = std::move(entries);
  return {};
}

bool FsScope::is_allowed(const std::filesystem::path& path) const {
  return fs::check_path(path.native(), entries(), {}).has_value();
}

std::vector<fs::PathEntry> FsScope::entries() const {
  std::scoped_lock lock(mutex_);
  // Returns a copy, so path checks run without the lock.
  return entries_;
}

std::expected<SetupOutcome, Error> FsPlugin::setup(AppHandle app, const kf_core::util::json::Value& /*config*/) {
  auto scope = std::make_shared<FsScope>();
  app.manage(scope);
  fs::register_fs_commands(app, scope, write_syscalls_);
  return SetupOutcome::Continue;
}

}  // namespace kf_webview::plugins
