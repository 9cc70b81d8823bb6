/*
 * Tests how a machine id file becomes an upper-case, dashed UUID. The first test writes up to two
 * candidate files per case and compares either the UUID or the error text, which covers the order
 * of the files and the formats that are refused. The second runs against the real machine and
 * checks only form and stability, since the value differs between machines.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kf_platform/machine_id.hpp"
#include "kf_test/temp_dir.hpp"

namespace kf_platform {
namespace {

namespace fs = std::filesystem;

TEST(HardwareUuid, FirstFileWithAnIdWins) {
  struct Case {
    // No value means the file is not created, while an empty string creates an empty file; the two
    // lead to different errors when neither file has an id.
    std::optional<std::string> first, second;  // file content, or no file
    std::string want;                          // the UUID, or the error text with {1} {2} for the paths
  };
  const std::string id = "3d1219c7c4c5404aa1f6d2a48adfda4f\n";
  const std::string uuid = "3D1219C7-C4C5-404A-A1F6-D2A48ADFDA4F";
  const std::vector<Case> cases = {
      {id, std::nullopt, uuid},
      {"  3D1219C7C4C5404AA1F6D2A48ADFDA4F  \n", std::nullopt, uuid},
      {std::nullopt, id, uuid},
      {"", id, uuid},
      {"uninitialized\n", id, uuid},
      {"3d1219c7c4c5404aa1f6d2a48adfda4\n", id, uuid},    // 31 digits
      {"3d1219c7c4c5404aa1f6d2a48adfda4f0\n", id, uuid},  // 33 digits
      {"3d1219c7-c4c5-404a-a1f6-d2a48adfda4f\n", id, uuid},
      {"3d1219c7c4c5404aa1f6d2a48adfda4g\n", id, uuid},
      {"3d1219c7c4c5404a a1f6d2a48adfda4f\n", id, uuid},
      {id, "ffffffffffffffffffffffffffffffff", uuid},
      {std::nullopt, std::nullopt, "{1}: No such file or directory"},
      {std::nullopt, "junk", "No valid machine id in {1} or {2}."},
      {"", "", "No valid machine id in {1} or {2}."},
  };
  // Each case gets a fresh directory, so no file is left over from the one before.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    kf_test::TempDir tmp;
    const std::vector<fs::path> paths = {tmp.path() / "etc-machine-id", tmp.path() / "dbus-machine-id"};
    if (cases[i].first) std::ofstream(paths[0], std::ios::binary) << *cases[i].first;
    if (cases[i].second) std::ofstream(paths[1], std::ios::binary) << *cases[i].second;
    std::string want = cases[i].want;
    // Puts the real paths into the expected text, since they are known only at run time; the loop
    // ends when no marker is left.
    for (std::size_t at; (at = want.find("{1}")) != std::string::npos;) want.replace(at, 3, paths[0].string());
    for (std::size_t at; (at = want.find("{2}")) != std::string::npos;) want.replace(at, 3, paths[1].string());

    auto got = hardware_uuid(paths);
    // One comparison serves both outcomes, so an unexpected error shows its message as the
    // mismatch.
    EXPECT_EQ(got ? *got : got.error().message(), want) << "case " << i;
  }
}

TEST(HardwareUuid, ThisMachineGivesAStableUuid) {
  auto first = hardware_uuid();
  if (!first) GTEST_SKIP() << "this machine has no machine id: " << first.error().message();
  ASSERT_EQ(first->size(), 36u) << *first;
  for (std::size_t i = 0; i < first->size(); ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23, and 32 digits plus 4
    // dashes give the 36 characters.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = (*first)[i];
    EXPECT_TRUE(dash ? c == '-' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << *first;
  }
  EXPECT_EQ(hardware_uuid(), first);
}

}  // namespace
}  // namespace kf_platform
