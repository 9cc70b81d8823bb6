#pragma once
// Base64 (RFC 4648): the standard alphabet with '=' padding, and the URL-safe alphabet
// without padding. Both decoders are strict: no white space, canonical padding only,
// and a last symbol whose unused low bits are not zero is refused.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kf_core::util {

// Why a Base64 text was refused; message() gives the case's fixed display text.
class Base64Error {
 public:
  // "Invalid symbol {byte value}, offset {offset}."
  struct InvalidByte {
    std::size_t offset;
    std::uint8_t byte;
    friend bool operator==(const InvalidByte&, const InvalidByte&) = default;
  };
  // "Invalid input length: {length}"
  struct InvalidLength {
    std::size_t length;
    friend bool operator==(const InvalidLength&, const InvalidLength&) = default;
  };
  // "Invalid last symbol {byte value}, offset {offset}."
  struct InvalidLastSymbol {
    std::size_t offset;
    std::uint8_t byte;
    friend bool operator==(const InvalidLastSymbol&, const InvalidLastSymbol&) = default;
  };
  // "Invalid padding"
  struct InvalidPadding {
    friend bool operator==(const InvalidPadding&, const InvalidPadding&) = default;
  };
  using Variant = std::variant<InvalidByte, InvalidLength, InvalidLastSymbol, InvalidPadding>;

  // Implicit from any case, so that `return Base64Error::InvalidPadding{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Base64Error>)
  Base64Error(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }
  std::string message() const;
  friend bool operator==(const Base64Error&, const Base64Error&) = default;

 private:
  Variant value_;
};

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
std::expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(std::string_view text);

}  // namespace kf_core::util
