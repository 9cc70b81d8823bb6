#pragma once
// The error of the video encoder.

#include <string>
#include <variant>

#include "kelpforge_rdp_capture/api/frame_format.hpp"

namespace kelpforge_rdp_encoder::api {

class EncodeError {
 public:
  struct NotInitialized {
    bool operator==(const NotInitialized&) const = default;
  };
  struct UnsupportedCodec {
    bool operator==(const UnsupportedCodec&) const = default;
  };
  struct UnsupportedFormat {
    kelpforge_rdp_capture::api::FrameFormat format;
    bool operator==(const UnsupportedFormat&) const = default;
  };
  struct ReconfigureRejected {
    std::string text;
    bool operator==(const ReconfigureRejected&) const = default;
  };
  struct MalformedFrame {
    std::string text;
    bool operator==(const MalformedFrame&) const = default;
  };
  struct Platform {
    std::string text;
    bool operator==(const Platform&) const = default;
  };
  using Variant =
      std::variant<NotInitialized, UnsupportedCodec, UnsupportedFormat, ReconfigureRejected, MalformedFrame, Platform>;

  EncodeError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit from a variant is the point

  const Variant& value() const { return value_; }
  std::string message() const;
  bool operator==(const EncodeError&) const = default;

 private:
  Variant value_;
};

}  // namespace kelpforge_rdp_encoder::api
