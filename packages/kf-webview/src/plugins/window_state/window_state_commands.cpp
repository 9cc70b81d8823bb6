/*
 * Exposes the state store to web content through three commands: one returns the file name, one
 * captures and saves the open windows, and one gives an open window its saved size back. Arguments
 * are read first, and a bad one rejects the call before the store is touched.
 */
#include "plugins/window_state/window_state_commands.hpp"

#include "kf_webview/invoke.hpp"
#include "kf_webview/plugins/window_state/restore.hpp"
#include "kf_webview/plugins/window_state/state_store.hpp"
#include "plugins/common/options_arg.hpp"

namespace kf_webview::plugins::window_state {

namespace {

std::expected<StateFlags, WindowStateError> read_flags(const Invoke& call) {
  auto bits = args::read_u32(call, "flags");
  if (!bits) return std::unexpected(WindowStateError::InvalidArgs{std::move(bits.error())});
  // Unknown bits are dropped, not refused, so a caller passing extra bits still gets the flags
  // that exist.
  return static_cast<StateFlags>(*bits & static_cast<std::uint32_t>(StateFlags::All));
}

using args::reject_if_failed;

}  // namespace

void register_window_state_commands(const AppHandle& app, std::shared_ptr<StateStore> store) {
  // Each handler holds its own shared_ptr, so the store lives at least as long as the commands
  // registered on it.
  app.register_command("plugin:window-state|filename",
                       [store](Invoke call) { call.responder.resolve(Json(store->filename())); });

  app.register_command("plugin:window-state|save_window_state", [store](Invoke call) {
    auto flags = read_flags(call);
    if (reject_if_failed(call, flags)) return;
    if (auto saved = store->save(call.app, *flags); reject_if_failed(call, saved)) return;
    call.responder.resolve_null();
  });

  // At run time only the size can be given back to an open window; the other flags apply
  // when a window is created.
  app.register_command("plugin:window-state|restore_state", [store](Invoke call) {
    auto label = args::read_string(call, "label");
    if (args::reject_if_failed(call, label)) return;
    auto flags = read_flags(call);
    if (reject_if_failed(call, flags)) return;
    if (!call.app.has_window(*label)) return call.responder.reject_text(Error::window_not_found(*label).message());
    const auto saved = store->find(*label);
    if (saved && has_flag(*flags, StateFlags::Size)) {
      WindowConfig probe;
      probe.label = *label;
      // restore_into leaves inner_size alone when the saved size is unusable, so a size still at
      // zero means there is nothing to apply and the resize is skipped. The empty screen list
      // means the size is not cut to a screen.
      probe.inner_size = {0, 0};
      restore_into(probe, *saved, StateFlags::Size, {});
      if (probe.inner_size.width > 0 && probe.inner_size.height > 0) {
        if (auto resized = call.app.set_window_size(*label, probe.inner_size); !resized) {
          return call.responder.reject_text(resized.error().message());
        }
      }
    }
    // Also reached when nothing is saved for the label or the flags lack Size; neither counts as
    // an error.
    call.responder.resolve_null();
  });
}

}  // namespace kf_webview::plugins::window_state
