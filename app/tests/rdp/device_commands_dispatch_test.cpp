// The device commands as the page reaches them through the command bridge: the order and
// texts of argument failures, and the exact JSON text of each answer.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "device_commands_fixture.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

using device_testing::DeviceCommands;
using kf_webview::Answer;
using nlohmann::json;

// Has the shape of a pubkey hash, 64 lowercase hex characters, so it is never the reason for a
// failure.
const std::string kHash(64, 'a');

// Argument failures reach the page as a bare JSON string, so the expected text is dumped with its
// quotes and escapes. Failures of the commands themselves are objects with code, hint and message.
Answer text_error(const std::string& text) { return Answer{false, json(text).dump()}; }

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

// An absent key names the command twice, once in the outer frame of invalid_args and once in the
// detail inside it.
std::string missing(std::string_view command, std::string_view key) {
  return invalid_args(key, command, "command " + std::string(command) + " missing required key " + std::string(key));
}

using DeviceCommandsThroughTheBridge = DeviceCommands;

// Reading stops at the first argument that fails, so each call yields one text, and that text
// shows which key was read first.
TEST_F(DeviceCommandsThroughTheBridge, ArgumentsAreReadInTableOrder) {
  // Each value here has an acceptable type, so taking one key out leaves exactly one fault to
  // report.
  const json trust = {{"authToken", "t"},
                      {"viewerDeviceId", "v"},
                      {"hostDeviceId", "h"},
                      {"expectedPubkeyHash", kHash},
                      {"permissions", json::object()}};
  // Works on a copy, so the rows built from it do not affect each other.
  const auto without = [&](const char* key) {
    json args = trust;
    args.erase(key);
    return args;
  };
  struct Case {
    std::string command;
    kf_webview::Payload payload;
    std::string want;
  };
  // Rows with two faults pin the order: with viewerDeviceId of a wrong type and authToken absent,
  // the answer is about authToken. A null member counts as present and fails on its type, not as
  // missing. An array is not read by position; it gives the same answer as an object without the
  // key.
  const Case cases[] = {
      {"rdp_register_self", json::object(), missing("rdp_register_self", "deviceName")},
      {"rdp_register_self", json::array({"Mac", "t"}), missing("rdp_register_self", "deviceName")},
      {"rdp_register_self", json{{"deviceName", "Mac"}}, missing("rdp_register_self", "authToken")},
      {"rdp_register_self", json{{"deviceName", 1}, {"authToken", 2}},
       invalid_args("deviceName", "rdp_register_self", "invalid type: integer `1`, expected a string")},
      {"rdp_register_self", json{{"deviceName", "Mac"}, {"authToken", nullptr}},
       invalid_args("authToken", "rdp_register_self", "invalid type: null, expected a string")},
      {"rdp_register_self", kf_webview::Bytes{1, 2},
       invalid_args("deviceName", "rdp_register_self",
                    "command rdp_register_self expected a value for key deviceName but the IPC call used a bytes "
                    "payload")},
      {"rdp_list_devices", json::object(), missing("rdp_list_devices", "authToken")},
      {"rdp_list_devices", json{{"authToken", 8192}},
       invalid_args("authToken", "rdp_list_devices", "invalid type: integer `8192`, expected a string")},
      {"rdp_trust_device", json{{"viewerDeviceId", 1}}, missing("rdp_trust_device", "authToken")},
      {"rdp_trust_device", json{{"authToken", "t"}, {"hostDeviceId", 1}},
       missing("rdp_trust_device", "viewerDeviceId")},
      {"rdp_trust_device", without("hostDeviceId"), missing("rdp_trust_device", "hostDeviceId")},
      {"rdp_trust_device", without("expectedPubkeyHash"), missing("rdp_trust_device", "expectedPubkeyHash")},
      {"rdp_trust_device", without("permissions"), missing("rdp_trust_device", "permissions")},
      {"rdp_untrust_device", json{{"authToken", json::array()}},
       invalid_args("authToken", "rdp_untrust_device", "invalid type: sequence, expected a string")},
      {"rdp_untrust_device", json{{"authToken", "t"}, {"viewerDeviceId", "v"}},
       missing("rdp_untrust_device", "hostDeviceId")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke(c.command, c.payload), text_error(c.want)) << c.want;
  }
  // Checked once after the loop, so it covers the whole table: no refused call may have got as far
  // as creating the identity.
  EXPECT_FALSE(identity_stored());
  EXPECT_TRUE(nothing_sent());
}

// The answers are compared as raw text. Parsing them first would hide the member order, because
// nlohmann::json sorts its keys.
TEST_F(DeviceCommandsThroughTheBridge, AnswersAreWrittenInTheirMemberOrder) {
  const auto registered = invoke("rdp_register_self", json{{"deviceName", "Mac"}, {"authToken", "tok"}});
  ASSERT_TRUE(registered.ok) << registered.json;
  // The service's time and the identity's hash vary; everything around them is fixed.
  const json device = json::parse(registered.json);
  // An absent member becomes an empty string here, which the checks below then refuse.
  const std::string seen = device.value("last_seen_at", "");
  const std::string hash = device.value("pq_identity_pubkey_hash", "");
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
  // The device record keeps its own member order, with id first, not the alphabetical one.
  // Capabilities are null in the answer to a registration, although the request carried them.
  EXPECT_EQ(registered.json, R"({"id":"dev_1","device_name":"Mac","os_family":"macos","last_seen_at":")" + seen +
                                 R"(","capabilities":null,"pq_identity_pubkey_hash":")" + hash +
                                 R"(","is_active":true})");
  // Takes the registration's request off the peer's queue, so that the next one read belongs to
  // the device list.
  ASSERT_TRUE(peer_.next_request().has_value());

  const auto view = invoke("rdp_get_local_identity", json::object());
  ASSERT_TRUE(view.ok) << view.json;
  const json fields = json::parse(view.json);
  const auto from = fields.value("valid_from", std::uint64_t{0});
  EXPECT_EQ(fields.value("valid_until", std::uint64_t{0}) - from, 63'072'000u);
  // This view is in key order, unlike the device record. The hash must be the one the registration
  // answered with, which ties both commands to the same stored identity.
  EXPECT_EQ(view.json, R"({"kem_alg_id":"X25519+ML-KEM-768","pubkey_hash_hex":")" + hash +
                           R"(","sig_alg_id":"Ed25519+ML-DSA-65","valid_from":)" + std::to_string(from) +
                           R"(,"valid_until":)" + std::to_string(from + 63'072'000u) + "}");
  // No payload member is read: anything, a byte body included, gives the same view.
  EXPECT_EQ(invoke("rdp_get_local_identity", kf_webview::Bytes{7}), view);

  const auto listed = invoke("rdp_list_devices", json{{"authToken", "tok"}});
  ASSERT_TRUE(listed.ok) << listed.json;
  // Read from this answer and not assumed equal to the time in the registration's answer. at(0)
  // throws on an empty list, which fails the test.
  const auto listed_seen = json::parse(listed.json).at(0).value("last_seen_at", "");
  // Two orders meet in one text: the record's members keep their own order, while the keys inside
  // capabilities are sorted. Here the capabilities are those sent at registration, no longer null.
  EXPECT_EQ(listed.json, R"([{"id":"dev_1","device_name":"Mac","os_family":"macos","last_seen_at":")" + listed_seen +
                             R"(","capabilities":{"audio_codec":"opus","can_run_agent":true,"max_fps":60,)"
                             R"("max_resolution":"1920x1080","video_codecs":["H264"]},"pq_identity_pubkey_hash":")" +
                             hash + R"(","is_active":true}])");
  ASSERT_TRUE(peer_.next_request().has_value());

  // The host id and hash come from the registration above, because the peer grants trust just for
  // a host it knows under that hash. Null permissions count as given.
  const json trust = {{"authToken", "tok"},
                      {"viewerDeviceId", "viewer_1"},
                      {"hostDeviceId", "dev_1"},
                      {"expectedPubkeyHash", hash},
                      {"permissions", nullptr}};
  // A command without a result still answers with valid JSON, the text null.
  EXPECT_EQ(invoke("rdp_trust_device", trust), (Answer{true, "null"}));
  const json untrust = {{"authToken", "tok"}, {"viewerDeviceId", "viewer_1"}, {"hostDeviceId", "dev_1"}};
  EXPECT_EQ(invoke("rdp_untrust_device", untrust), (Answer{true, "null"}));
}

// Arguments of the right type pass the bridge, so these failures come from the command or the
// service and arrive as objects.
TEST_F(DeviceCommandsThroughTheBridge, FailuresAreRdpErrorObjectsInKeyOrder) {
  // The raw string needs its own delimiter: the message ends in 8192 followed by a bracket and a
  // quote, which would close a plain raw literal early.
  EXPECT_EQ(
      invoke("rdp_list_devices", json{{"authToken", std::string(8193, 't')}}),
      (Answer{false,
              R"json({"code":"session_error","hint":"Retry. If the problem persists, copy the details below and )json"
              R"json(contact support.","message":"session error: auth_token exceeds max length (8193 > 8192)"})json"}));
  // The hash is a string, so the bridge accepts it; the command then refuses it for its length and
  // characters.
  EXPECT_EQ(
      invoke("rdp_trust_device", json{{"authToken", "t"},
                                      {"viewerDeviceId", "v"},
                                      {"hostDeviceId", "h"},
                                      {"expectedPubkeyHash", "x"},
                                      {"permissions", nullptr}}),
      (Answer{false, R"({"code":"session_error","hint":"Retry. If the problem persists, copy the details below and )"
                     R"(contact support.","message":"session error: expected_pubkey_hash must be 64 lowercase hex )"
                     R"(characters"})"}));
  // Has to stand before the untrust call below, which does reach the peer and would leave a
  // request to be found.
  EXPECT_TRUE(nothing_sent());
  // Nothing was registered in this test, so the peer cannot know the host "h" and refuses with its
  // own code.
  EXPECT_EQ(
      invoke("rdp_untrust_device", json{{"authToken", "t"}, {"viewerDeviceId", "v"}, {"hostDeviceId", "h"}}),
      (Answer{false,
              R"json({"code":"NOT_FOUND","hint":"The host is no longer available. Return to the device picker and )json"
              R"json(pick a different host.","message":"api error (NOT_FOUND): no such host device"})json"}));
}

}  // namespace
}  // namespace kelpforge_app_lib::rdp::commands
