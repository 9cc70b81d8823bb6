#pragma once
// The error of screen capture. A variant is built from its tag, e.g.
// CaptureError(CaptureError::Timeout{}).

#include <string>

namespace kelpforge_rdp_capture::api {

class CaptureError {
 public:
  enum class Kind { Unavailable, NotStarted, InvalidScope, PermissionDenied, Timeout, Unsupported, Platform };

  struct Unavailable {
    static constexpr Kind kind = Kind::Unavailable;
  };
  struct NotStarted {
    static constexpr Kind kind = Kind::NotStarted;
  };
  struct InvalidScope {
    static constexpr Kind kind = Kind::InvalidScope;
    std::string text;
  };
  struct PermissionDenied {
    static constexpr Kind kind = Kind::PermissionDenied;
    std::string text;
  };
  struct Timeout {
    static constexpr Kind kind = Kind::Timeout;
  };
  struct Unsupported {
    static constexpr Kind kind = Kind::Unsupported;
    std::string text;
  };
  struct Platform {
    static constexpr Kind kind = Kind::Platform;
    std::string text;
  };

  // NOLINTBEGIN: implicit from a tag is the point
  CaptureError(Unavailable v) : kind_(v.kind) {}
  CaptureError(NotStarted v) : kind_(v.kind) {}
  CaptureError(InvalidScope v) : kind_(v.kind), text_(std::move(v.text)) {}
  CaptureError(PermissionDenied v) : kind_(v.kind), text_(std::move(v.text)) {}
  CaptureError(Timeout v) : kind_(v.kind) {}
  CaptureError(Unsupported v) : kind_(v.kind), text_(std::move(v.text)) {}
  CaptureError(Platform v) : kind_(v.kind), text_(std::move(v.text)) {}
  // NOLINTEND

  Kind kind() const { return kind_; }
  template <class Tag>
  bool is() const {
    return kind_ == Tag::kind;
  }
  const std::string& text() const { return text_; }

  std::string message() const;
  bool operator==(const CaptureError&) const = default;

 private:
  Kind kind_;
  std::string text_;
};

}  // namespace kelpforge_rdp_capture::api
