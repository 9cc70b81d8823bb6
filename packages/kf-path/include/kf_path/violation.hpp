#pragma once
// A relative path or a workspace root that may not be used, and why.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kf_path {

// The name of each kind is what the display text and the page's "failure_reason" show.
enum class ViolationKind : std::uint8_t {
  Traversal,          // "traversal"
  AbsolutePath,       // "absolute_path"
  DriveOrUnc,         // "drive_or_unc"
  Backslash,          // "backslash"
  NullByte,           // "null_byte"
  DoubleEncode,       // "double_encode"
  NfkcFold,           // "nfkc_fold"
  ReservedName,       // "reserved_name"
  SymlinkEscape,      // "symlink_escape"
  OutsideRoot,        // "outside_root"
  CanonicalizeError,  // "canonicalize_error"
};

std::string_view kind_name(ViolationKind kind);

// The segment literal used when a failure concerns the root directory itself.
inline constexpr std::string_view kRootSegment = "<root>";

struct ConfinementViolation {
  std::optional<std::string> segment;  // the component where the failure was found, or "<root>"
  std::optional<std::string> detail;   // short machine-readable reason
  ViolationKind kind = ViolationKind::Traversal;

  // "path confinement violation: <kind>[ (at segment `<segment>`)][ [<detail>]]"
  std::string message() const;

  friend bool operator==(const ConfinementViolation&, const ConfinementViolation&) = default;
};

}  // namespace kf_path
