/*
 * Fixes the exact wording of the messages for bad command arguments.
 */
#include <gtest/gtest.h>

#include "lib/args.hpp"

namespace kelpforge_app_lib::args {
namespace {

TEST(ArgTexts, WordForWord) {
  // The detail is appended unchanged, so command and key appear twice.
  EXPECT_EQ(invalid_args_text("relPath", "fs_stat", "command fs_stat missing required key relPath"),
            "invalid args `relPath` for command `fs_stat`: command fs_stat missing required key relPath");
  // The detail functions take the command before the key, the reverse of invalid_args_text.
  EXPECT_EQ(missing_key_detail("fs_stat", "relPath"), "command fs_stat missing required key relPath");
  EXPECT_EQ(bytes_payload_detail("fs_stat", "relPath"),
            "command fs_stat expected a value for key relPath but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace kelpforge_app_lib::args
