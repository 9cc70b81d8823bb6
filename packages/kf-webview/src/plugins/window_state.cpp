/*
 * Carries window geometry and flags from one run to the next. setup reads the saved states into a
 * shared store and registers the commands that work on it; before_window_created copies a saved
 * state into the configuration of a window about to open. A close request updates the store in
 * memory, and on_exit writes it to disk. The hooks do nothing until setup has made the store.
 */
#include "kf_webview/plugins/window_state.hpp"

#include "kf_webview/context.hpp"
#include "kf_webview/invoke.hpp"
#include "kf_webview/plugins/path/base_directories.hpp"
#include "kf_webview/plugins/window_state/restore.hpp"
#include "kf_webview/plugins/window_state/state_store.hpp"
#include "plugins/window_state/window_state_commands.hpp"

namespace kf_webview::plugins {

using window_state::StateStore;

WindowStatePlugin::WindowStatePlugin(StateFlags flags, std::string filename)
    : flags_(flags), filename_(std::move(filename)) {}

WindowStatePlugin::~WindowStatePlugin() = default;

std::filesystem::path WindowStatePlugin::file() const { return store_ ? store_->file() : std::filesystem::path(); }

std::expected<SetupOutcome, Error> WindowStatePlugin::setup(AppHandle app, const kf_core::util::json::Value& /*config*/) {
  const auto dirs = path::app_directories(app.config().identifier, path::process_environment());
  std::filesystem::path file;
  // With no configuration folder the path stays empty: the store then starts empty and save
  // returns NoConfigFolder.
  if (dirs.config) file = *dirs.config / filename_;
  auto states = file.empty() ? window_state::WindowStates{} : window_state::read_window_states(file);
  store_ = std::make_shared<StateStore>(std::move(file), filename_, std::move(states),
                                       app.config().transient_window_prefix);
  app.manage(store_);
  window_state::register_window_state_commands(app, store_);
  return SetupOutcome::Continue;
}

void WindowStatePlugin::before_window_created(AppHandle app, WindowConfig& config) {
  if (!store_) return;
  if (auto saved = store_->find(config.label)) {
    // A saved position is restored only onto a screen that is still there.
    window_state::restore_into(config, *saved, flags_, app.screens());
  }
}

void WindowStatePlugin::on_window_event(AppHandle app, std::string_view label, const WindowEvent& event) {
  if (!store_ || event.kind != WindowEvent::Kind::CloseRequested) return;
  // Captured now because save records only the windows that app.windows() still lists at exit.
  // Nothing is written to disk here.
  if (auto info = app.window(label)) store_->take(*info, flags_);
}

void WindowStatePlugin::on_exit(AppHandle app) {
  if (!store_) return;
  (void)store_->save(app, flags_);  // a failed write is ignored
}

}  // namespace kf_webview::plugins
