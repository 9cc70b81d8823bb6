#pragma once
// The error of audio capture. A variant is built from its tag, e.g.
// AudioCaptureError(AudioCaptureError::NoDevice{}).

#include <string>

namespace kelpforge_rdp_audio::api {

class AudioCaptureError {
 public:
  enum class Kind { NoDevice, PermissionDenied, NotStarted, Timeout, Platform };

  struct NoDevice {
    static constexpr Kind kind = Kind::NoDevice;
  };
  struct PermissionDenied {
    static constexpr Kind kind = Kind::PermissionDenied;
  };
  struct NotStarted {
    static constexpr Kind kind = Kind::NotStarted;
  };
  struct Timeout {
    static constexpr Kind kind = Kind::Timeout;
  };
  struct Platform {
    static constexpr Kind kind = Kind::Platform;
    std::string text;
  };

  // NOLINTBEGIN: implicit from a tag is the point
  AudioCaptureError(NoDevice v) : kind_(v.kind) {}
  AudioCaptureError(PermissionDenied v) : kind_(v.kind) {}
  AudioCaptureError(NotStarted v) : kind_(v.kind) {}
  AudioCaptureError(Timeout v) : kind_(v.kind) {}
  AudioCaptureError(Platform v) : kind_(v.kind), text_(std::move(v.text)) {}
  // NOLINTEND

  Kind kind() const { return kind_; }
  template <class Tag>
  bool is() const {
    return kind_ == Tag::kind;
  }
  const std::string& text() const { return text_; }

  std::string message() const;
  bool operator==(const AudioCaptureError&) const = default;

 private:
  Kind kind_;
  std::string text_;
};

}  // namespace kelpforge_rdp_audio::api
