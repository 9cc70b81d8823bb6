#pragma once

#include <memory>

#include "kf_webview/app_handle.hpp"

namespace kf_webview::plugins::window_state {

class StateStore;

// plugin:window-state|filename, |save_window_state {flags}, |restore_state {label, flags}.
void register_window_state_commands(const AppHandle& app, std::shared_ptr<StateStore> store);

}  // namespace kf_webview::plugins::window_state
