#pragma once
// The one error of the file commands and its JSON form for the page.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "kf_path/violation.hpp"

namespace kelpforge_app_lib::fs::error {

// Names of the limits that LimitExceeded carries.
inline constexpr std::string_view kMaxReadBytes = "MAX_READ_BYTES";
inline constexpr std::string_view kMaxWriteBytes = "MAX_WRITE_BYTES";
inline constexpr std::string_view kMaxListEntries = "MAX_LIST_ENTRIES";
inline constexpr std::string_view kMaxListBytes = "MAX_LIST_BYTES";

class FsError {
 public:
  struct NoRoot {};
  struct Confinement {
    kf_path::ConfinementViolation violation;
  };
  struct CapabilityDenied {};
  struct PreconditionFailed {};
  struct LimitExceeded {
    std::string limit;
  };
  struct Validation {
    std::string message;
  };
  struct Io {
    std::string text;
  };
  using Variant = std::variant<NoRoot, Confinement, CapabilityDenied, PreconditionFailed, LimitExceeded, Validation, Io>;

  // Implicit from any variant, so that `return FsError::NoRoot{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, FsError>)
  FsError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  static FsError confinement(kf_path::ConfinementViolation violation) { return Confinement{std::move(violation)}; }
  static FsError limit_exceeded(std::string_view limit) { return LimitExceeded{std::string(limit)}; }
  static FsError validation(std::string_view message) { return Validation{std::string(message)}; }
  static FsError io(std::string_view text) { return Io{std::string(text)}; }
  // An operating-system error: its message followed by " (os error <n>)".
  static FsError io_errno(int error_number);

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  // "CONFINEMENT_VIOLATION", "CONFLICT", "LIMIT_EXCEEDED", "VALIDATION" or "IO_ERROR".
  std::string_view code() const;
  // The display text, which the page receives as "message".
  std::string message() const;
  // The violation kind's name, for a confinement violation only.
  [[nodiscard]] std::optional<std::string_view> failure_reason() const;

 private:
  Variant value_;
};

// {"code", "failure_reason"?, "message"}; built as a generic map, so its members are in
// ascending key order.
void to_json(nlohmann::json& out, const FsError& error);

}  // namespace kelpforge_app_lib::fs::error
