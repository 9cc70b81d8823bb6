#pragma once
// The error of screen capture.

#include <string>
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

  CaptureError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit from a variant is the point

  const Variant& value() const { return value_; }
  std::string message() const;
  bool operator==(const CaptureError&) const = default;

 private:
  Variant value_;
};

}  // namespace kelpforge_rdp_capture::api
