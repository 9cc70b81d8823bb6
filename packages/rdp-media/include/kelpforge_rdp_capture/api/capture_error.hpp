#pragma once
// The error of screen capture: one of its cases, each with its fixed display text, e.g.
// CaptureError(CaptureError::Timeout{}).

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelpforge_rdp_capture::api {

class CaptureError {
 public:
  struct Unavailable {
    bool operator==(const Unavailable&) const = default;
  };
  struct NotStarted {
    bool operator==(const NotStarted&) const = default;
  };
  struct InvalidScope {
    std::string text;
    bool operator==(const InvalidScope&) const = default;
  };
  struct PermissionDenied {
    std::string text;
    bool operator==(const PermissionDenied&) const = default;
  };
  struct Timeout {
    bool operator==(const Timeout&) const = default;
  };
  struct Unsupported {
    std::string text;
    bool operator==(const Unsupported&) const = default;
  };
  struct Platform {
    std::string text;
    bool operator==(const Platform&) const = default;
  };
  using Variant = std::variant<Unavailable, NotStarted, InvalidScope, PermissionDenied, Timeout, Unsupported, Platform>;

  // Implicit from any case, so that `return CaptureError::Timeout{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, CaptureError>)
  CaptureError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  std::string message() const;
  bool operator==(const CaptureError&) const = default;

 private:
  Variant value_;
};

}  // namespace kelpforge_rdp_capture::api
