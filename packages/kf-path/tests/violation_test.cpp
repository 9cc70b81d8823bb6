/*
 * Pins the exact message text and the name of each violation kind, so a change in wording or in
 * enumerator order fails here.
 */
#include <gtest/gtest.h>

#include "kf_path/violation.hpp"

namespace kf_path {
namespace {

TEST(ConfinementViolation, DisplayText) {
  struct Case {
    ConfinementViolation v;
    std::string_view want;
  };
  // The initializers are positional: segment, detail, kind. The rows cover neither, one or both of
  // the optional parts.
  const Case cases[] = {
      {{std::nullopt, std::nullopt, ViolationKind::Traversal}, "path confinement violation: traversal"},
      {{"link", std::nullopt, ViolationKind::SymlinkEscape},
       "path confinement violation: symlink_escape (at segment `link`)"},
      {{"<root>", "ENOENT", ViolationKind::CanonicalizeError},
       "path confinement violation: canonicalize_error (at segment `<root>`) [ENOENT]"},
      {{std::nullopt, "x", ViolationKind::OutsideRoot}, "path confinement violation: outside_root [x]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.message(), c.want);
}

TEST(ConfinementViolation, KindNamesInOrder) {
  const char* names[] = {"traversal",     "absolute_path", "drive_or_unc",   "backslash",
                         "null_byte",     "double_encode", "nfkc_fold",      "reserved_name",
                         "symlink_escape", "outside_root", "canonicalize_error"};
  // The cast ties each name to its enumerator's numeric value. A new kind needs its name at the
  // matching position and a higher bound than 11, or it goes untested.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(kind_name(static_cast<ViolationKind>(i)), names[i]);
}

}  // namespace
}  // namespace kf_path
