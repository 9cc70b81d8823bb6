#pragma once
// The one error of the window-state plug-in: reading and writing its file, and its commands'
// arguments. Each case's text is made in message() and nowhere else.

#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kf_webview::plugins::window_state {

class WindowStateError {
 public:
  // The file's text is not JSON; detail is the JSON reader's description.
  struct NotJson {
    std::string detail;
  };
  // The file's text is JSON but not one object.
  struct NotAnObject {};
  // The folder of the file could not be created; reason is the system's description.
  struct CreateFolder {
    std::filesystem::path folder;
    std::string reason;
  };
  // A step of writing the file failed with an operating-system error number.
  struct WriteStep {
    enum class Step { Open, OpenFolder, Random, Write, Flush, Rename, FlushFolder };
    Step step;
    int err;
  };
  // No configuration folder is known, so there is no file to write.
  struct NoConfigFolder {};
  // A command's arguments did not read; text is the argument reader's whole text.
  struct InvalidArgs {
    std::string text;
  };
  using Variant = std::variant<NotJson, NotAnObject, CreateFolder, WriteStep, NoConfigFolder, InvalidArgs>;

  // Implicit from any case, so that `return WindowStateError::NotAnObject{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, WindowStateError>)
  WindowStateError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  std::string message() const;

 private:
  Variant value_;
};

}  // namespace kf_webview::plugins::window_state
