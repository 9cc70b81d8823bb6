#pragma once
// The text a remote-desktop command's result is checked by: "ok", or the message of the
// "session_error" it must be.

#include <expected>
#include <string>

#include <gtest/gtest.h>

#include "rdp/error.hpp"

namespace kelpforge_app_lib::testing {

inline std::string session_error_text(const std::expected<void, rdp::error::RdpError>& result) {
  if (result) return "ok";
  EXPECT_EQ(result.error().code(), "session_error");
  return result.error().message();
}

}  // namespace kelpforge_app_lib::testing
