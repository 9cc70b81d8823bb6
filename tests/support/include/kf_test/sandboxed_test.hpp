#pragma once
// A test with a private sandbox directory of its own. When the sandbox cannot be made the
// fixture's constructor throws and GoogleTest fails that one test with the reason; the other
// tests of the binary still run.

#include <gtest/gtest.h>

#include "kf_test/temp_dir.hpp"

namespace kf_test {

class SandboxedTest : public ::testing::Test {
 protected:
  explicit SandboxedTest(std::string_view prefix = "kf-test") : sandbox_(prefix) {}

  const TempDir& sandbox() const { return sandbox_; }
  const std::filesystem::path& sandbox_path() const { return sandbox_.path(); }

 private:
  TempDir sandbox_;
};

}  // namespace kf_test
