#pragma once
// The start-up thread: one thread with an 8 MiB stack that builds the application context
// while the main thread waits.

#include <expected>
#include <string>

#include "kf_assets/asset_table.hpp"
#include "kf_webview/context.hpp"

namespace kelpforge_app_lib {

inline constexpr std::size_t kStartupStackBytes = 0x800000;

struct StartupError {
  enum class Kind {
    ThreadCreation,  // "unable to create thread with 8MiB stack: {system error}"
    ContextFailed,   // "the generated application context failed during creation"
  };
  Kind kind;
  std::string system_error;
  std::string message() const;
};

// Moves the table into the thread, runs build_app_context there and takes the context back.
// A failure inside the thread is reported there (fatal report on standard error).
std::expected<kf_webview::Context, StartupError> build_context_on_startup_thread(kf_assets::AssetTable assets);

}  // namespace kelpforge_app_lib
