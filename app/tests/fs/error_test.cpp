/*
 * Pins the exact JSON text that each listed error turns into, including the fixed wording of its
 * message. The code groups several variants, so a missing root and a denied capability both read
 * CONFINEMENT_VIOLATION, and failure_reason appears only for the violations built from a path
 * segment.
 */
#include <gtest/gtest.h>

#include "fs/error.hpp"

namespace kelpforge_app_lib::fs::error {
namespace {

TEST(FsError, JsonFormOfEveryVariant) {
  struct Case {
    FsError error;
    std::string_view want;
  };
  const Case cases[] = {
      {FsError::NoRoot{}, R"j({"code":"CONFINEMENT_VIOLATION","message":"no paired root bound"})j"},
      {FsError::confinement({"link", std::nullopt, kf_path::ViolationKind::SymlinkEscape}),
       R"j({"code":"CONFINEMENT_VIOLATION","failure_reason":"symlink_escape","message":"confinement violation: path confinement violation: symlink_escape (at segment `link`)"})j"},
      {FsError::confinement({"<root>", "fingerprint_mismatch", kf_path::ViolationKind::CanonicalizeError}),
       R"j({"code":"CONFINEMENT_VIOLATION","failure_reason":"canonicalize_error","message":"confinement violation: path confinement violation: canonicalize_error (at segment `<root>`) [fingerprint_mismatch]"})j"},
      {FsError::CapabilityDenied{}, R"j({"code":"CONFINEMENT_VIOLATION","message":"capability denied"})j"},
      {FsError::PreconditionFailed{}, R"j({"code":"CONFLICT","message":"sha256 precondition failed"})j"},
      {FsError::limit_exceeded(kMaxListBytes), R"j({"code":"LIMIT_EXCEEDED","message":"limit exceeded: MAX_LIST_BYTES"})j"},
      {FsError::validation("offset beyond end of file"),
       R"j({"code":"VALIDATION","message":"validation error: offset beyond end of file"})j"},
      {FsError::io_errno(ENOENT), R"j({"code":"IO_ERROR","message":"io error: No such file or directory (os error 2)"})j"},
  };
  for (const auto& c : cases) {
    // nlohmann::json keeps object members sorted by key, which is why the expected strings run
    // code, failure_reason, message whatever order the conversion sets them in.
    nlohmann::json j = c.error;
    EXPECT_EQ(j.dump(), c.want);
  }
}

}  // namespace
}  // namespace kelpforge_app_lib::fs::error
