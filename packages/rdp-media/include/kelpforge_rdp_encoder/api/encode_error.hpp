#pragma once
// The error of the video encoder: one of its cases, each with its fixed display text, e.g.
// EncodeError(EncodeError::UnsupportedFormat{FrameFormat::P010}).

#include <string>
#include <type_traits>
#include <utility>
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

  // Implicit from any case, so that `return EncodeError::NotInitialized{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, EncodeError>)
  EncodeError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  std::string message() const;
  bool operator==(const EncodeError&) const = default;

 private:
  Variant value_;
};

}  // namespace kelpforge_rdp_encoder::api
