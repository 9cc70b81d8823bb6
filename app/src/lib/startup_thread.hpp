#pragma once
// The start-up thread: one thread with an 8 MiB stack that builds the application context
// while the main thread waits.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "kf_assets/asset_table.hpp"
#include "kf_webview/context.hpp"

namespace kelpforge_app_lib {

inline constexpr std::size_t kStartupStackBytes = 0x800000;

class StartupError {
 public:
  // "unable to create thread with 8MiB stack: {system error}"
  struct ThreadCreation {
    int os_error = 0;
  };
  // "the generated application context failed during creation"
  struct ContextFailed {};
  using Variant = std::variant<ThreadCreation, ContextFailed>;

  // Implicit from any case, so that `return StartupError::ContextFailed{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, StartupError>)
  StartupError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  std::string message() const;

 private:
  Variant value_;
};

// Moves the table into the thread, runs build_app_context there and takes the context back.
// A failure inside the thread is reported there (fatal report on standard error).
std::expected<kf_webview::Context, StartupError> build_context_on_startup_thread(kf_assets::AssetTable assets);

}  // namespace kelpforge_app_lib
