#pragma once
// The error of audio capture: one of its cases, each with its fixed display text, e.g.
// AudioCaptureError(AudioCaptureError::NoDevice{}).

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelpforge_rdp_audio::api {

class AudioCaptureError {
 public:
  struct NoDevice {
    bool operator==(const NoDevice&) const = default;
  };
  struct PermissionDenied {
    bool operator==(const PermissionDenied&) const = default;
  };
  struct NotStarted {
    bool operator==(const NotStarted&) const = default;
  };
  struct Timeout {
    bool operator==(const Timeout&) const = default;
  };
  struct Platform {
    std::string text;
    bool operator==(const Platform&) const = default;
  };
  using Variant = std::variant<NoDevice, PermissionDenied, NotStarted, Timeout, Platform>;

  // Implicit from any case, so that `return AudioCaptureError::Timeout{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, AudioCaptureError>)
  AudioCaptureError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  std::string message() const;
  bool operator==(const AudioCaptureError&) const = default;

 private:
  Variant value_;
};

}  // namespace kelpforge_rdp_audio::api
