/*
 * Turns a violation into text: a fixed snake_case name for its kind, followed by the segment and
 * the detail where they are present.
 */
#include "kf_path/violation.hpp"

namespace kf_path {

std::string_view kind_name(ViolationKind kind) {
  // With no default label, compilers can warn when an enumerator has no case. The return after the
  // switch serves values outside the enumeration.
  switch (kind) {
    case ViolationKind::Traversal: return "traversal";
    case ViolationKind::AbsolutePath: return "absolute_path";
    case ViolationKind::DriveOrUnc: return "drive_or_unc";
    case ViolationKind::Backslash: return "backslash";
    case ViolationKind::NullByte: return "null_byte";
    case ViolationKind::DoubleEncode: return "double_encode";
    case ViolationKind::NfkcFold: return "nfkc_fold";
    case ViolationKind::ReservedName: return "reserved_name";
    case ViolationKind::SymlinkEscape: return "symlink_escape";
    case ViolationKind::OutsideRoot: return "outside_root";
    case ViolationKind::CanonicalizeError: return "canonicalize_error";
  }
  return "traversal";
}

std::string ConfinementViolation::message() const {
  std::string text = "path confinement violation: ";
  text += kind_name(kind);
  // Segment and detail are independent, so either can appear alone; with only the detail "x" the
  // text ends in " [x]".
  if (segment) {
    text += " (at segment `";
    text += *segment;
    text += "`)";
  }
  if (detail) {
    text += " [";
    text += *detail;
    text += "]";
  }
  return text;
}

}  // namespace kf_path
