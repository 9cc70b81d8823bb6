#pragma once
// The error of the video encoder. A variant is built from its tag, e.g.
// EncodeError(EncodeError::UnsupportedFormat{FrameFormat::P010}).

#include <string>

#include "kelpforge_rdp_capture/api/frame_format.hpp"

namespace kelpforge_rdp_encoder::api {

class EncodeError {
 public:
  enum class Kind { NotInitialized, UnsupportedCodec, UnsupportedFormat, ReconfigureRejected, MalformedFrame, Platform };

  struct NotInitialized {
    static constexpr Kind kind = Kind::NotInitialized;
  };
  struct UnsupportedCodec {
    static constexpr Kind kind = Kind::UnsupportedCodec;
  };
  struct UnsupportedFormat {
    static constexpr Kind kind = Kind::UnsupportedFormat;
    kelpforge_rdp_capture::api::FrameFormat format;
  };
  struct ReconfigureRejected {
    static constexpr Kind kind = Kind::ReconfigureRejected;
    std::string text;
  };
  struct MalformedFrame {
    static constexpr Kind kind = Kind::MalformedFrame;
    std::string text;
  };
  struct Platform {
    static constexpr Kind kind = Kind::Platform;
    std::string text;
  };

  // NOLINTBEGIN: implicit from a tag is the point
  EncodeError(NotInitialized v) : kind_(v.kind) {}
  EncodeError(UnsupportedCodec v) : kind_(v.kind) {}
  EncodeError(UnsupportedFormat v) : kind_(v.kind), format_(v.format) {}
  EncodeError(ReconfigureRejected v) : kind_(v.kind), text_(std::move(v.text)) {}
  EncodeError(MalformedFrame v) : kind_(v.kind), text_(std::move(v.text)) {}
  EncodeError(Platform v) : kind_(v.kind), text_(std::move(v.text)) {}
  // NOLINTEND

  Kind kind() const { return kind_; }
  template <class Tag>
  bool is() const {
    return kind_ == Tag::kind;
  }
  const std::string& text() const { return text_; }
  // The refused format; meaningful for UnsupportedFormat only.
  kelpforge_rdp_capture::api::FrameFormat format() const { return format_; }

  std::string message() const;
  bool operator==(const EncodeError&) const = default;

 private:
  Kind kind_;
  std::string text_;
  kelpforge_rdp_capture::api::FrameFormat format_ = kelpforge_rdp_capture::api::FrameFormat::Bgra8;
};

}  // namespace kelpforge_rdp_encoder::api
