#pragma once
// The one error of the relay commands. The dispatcher answers its message as a JSON string.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelpforge_app_lib::agent_relay {

class RelayError {
 public:
  // The device id is empty after trimming, or longer than the limit.
  struct InvalidDeviceId {};
  // The access token has a length outside the limits or a control character.
  struct InvalidAuthToken {};
  // A holder of the state's lock left by an exception.
  struct StatePoisoned {};
  // The operating system refused the relay thread.
  struct ThreadNotStarted {
    int error_number;
  };
  using Variant = std::variant<InvalidDeviceId, InvalidAuthToken, StatePoisoned, ThreadNotStarted>;

  // Implicit from any case, so that `return RelayError::StatePoisoned{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, RelayError>)
  RelayError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  // The text the page receives.
  std::string message() const;

 private:
  Variant value_;
};

}  // namespace kelpforge_app_lib::agent_relay
