#pragma once
// The error of audio capture.

#include <string>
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

  AudioCaptureError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit from a variant is the point

  const Variant& value() const { return value_; }
  std::string message() const;
  bool operator==(const AudioCaptureError&) const = default;

 private:
  Variant value_;
};

}  // namespace kelpforge_rdp_audio::api
