/*
 * Compares the text for a system error number, alone and with " (os error N)" appended, against
 * the wording expected on Linux. A number with no known meaning, 9999, must still give a text,
 * which names it.
 */
#include "kf_core/util/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace kf_core::util {
namespace {

TEST(OsError, TheSystemsTextAloneAndWithItsNumber) {
  struct Case {
    int error_number;
    std::string text;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {EXDEV, "Invalid cross-device link"},
      {ECONNREFUSED, "Connection refused"},
      {9999, "Unknown error 9999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errno_text(c.error_number), c.text);
    EXPECT_EQ(os_error_text(c.error_number), c.text + " (os error " + std::to_string(c.error_number) + ")");
  }
}

}  // namespace
}  // namespace kf_core::util
