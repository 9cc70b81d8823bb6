// The command table and the dispatcher: names, threads, argument failures word for word.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <condition_variable>
#include <mutex>

#include "agent_relay/state.hpp"
#include "device_factor/key_sources.hpp"
#include "app_fixture.hpp"
#include "fs/commands.hpp"
#include "fs/root.hpp"
#include "kf_path/confine.hpp"
#include "kf_path/fs_probe.hpp"
#include "kf_webview/plugins/fs.hpp"
#include "kf_core/util/json.hpp"
#include "lib/dispatch.hpp"
#include "rdp/session_registry.hpp"

namespace kelpforge_app_lib {
namespace {

using kf_webview::Answer;
using Json = kf_core::util::json::Value;
using testing::AppFixture;

// Builds the answer of a failure that is plain text: ok is false and the message is dumped as a
// JSON string. text_error("it hung") therefore carries "it hung" with its quotes, and any quote
// inside a message comes out escaped. Tests compare this whole Answer, so one differing character
// fails them.
Answer text_error(std::string_view text) { return Answer{false, kf_core::util::json::dump(Json(std::string(text)))}; }

// A command named in neither container below is expected to be a Task, so a command added on a
// lane or on the main thread must be entered here too. With 1 sync name, 10 lane names and 29 in
// the table, 18 are left as tasks.
TEST(CommandTable, NamesAndThreads) {
  // Only what never waits runs on the main thread; what may wait on the credential store or
  // the disk runs on its lane.
  const std::set<std::string_view> sync{"get_env_config"};
  const std::map<std::string_view, Runs> on_lanes{
      {"device_factor_public_key", Runs::DeviceFactorLane}, {"device_factor_sign", Runs::DeviceFactorLane},
      {"fs_stat", Runs::FilesLane},    {"fs_read_range", Runs::FilesLane}, {"fs_write_range", Runs::FilesLane},
      {"fs_watch", Runs::FilesLane},   {"fs_list", Runs::FilesLane},       {"bind_paired_root", Runs::FilesLane},
      {"rdp_get_local_identity", Runs::IdentityLane}, {"rdp_register_self", Runs::IdentityLane}};
  std::set<std::string_view> names;
  for (const auto& spec : command_table()) {
    names.insert(spec.name);
    const Runs want = sync.contains(spec.name)       ? Runs::Sync
                      : on_lanes.contains(spec.name) ? on_lanes.at(spec.name)
                                                     : Runs::Task;
    EXPECT_EQ(spec.runs, want) << spec.name;
    // Compares addresses, not contents: the lookup has to return the table's own entry. The loop
    // must bind by reference for this to hold, and a second entry with an already used name would
    // fail here, since one lookup cannot return both.
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  // The set drops duplicates, so this counts distinct names. Adding or removing a command means
  // changing this number.
  EXPECT_EQ(names.size(), 29u);
}

// The table's order is the order of the end-to-end command list, and each command reads its
// arguments in the order the page's calls have always been checked in (the first argument
// that fails is the one an answer names).
TEST(CommandTable, OrderOfCommandsAndArguments) {
  // The list is read from the script's source text at run time. If the file cannot be opened, the
  // text stays empty and the check on list_at below stops the test.
  std::ifstream e2e(std::string(KF_SOURCE_DIR) + "/tests/e2e/shell_commands.mjs");
  std::stringstream text;
  text << e2e.rdbuf();
  const std::string source = text.str();
  const auto list_at = source.find("const names = [");
  // Has to stop the test rather than just record a failure, because substr with npos as its start
  // would throw.
  ASSERT_NE(list_at, std::string::npos);
  // Cuts from the marker up to the first "];" after it, so that sequence must not appear earlier
  // inside the list.
  const std::string list = source.substr(list_at, source.find("];", list_at) - list_at);
  // Every 'name' in single quotes: lower-case letters, digits and underscores.
  std::vector<std::string> e2e_names;
  // Tries each quote as an opening one. If the text up to the next quote is no name, the search
  // goes on from that next quote, which may itself open a name. In "it's 'fs_stat'" the first pair
  // encloses "s ", which is refused for its space; the next quote then opens fs_stat, which is
  // taken.
  for (auto open = list.find('\''); open != std::string::npos; open = list.find('\'', open + 1)) {
    const auto close = list.find('\'', open + 1);
    if (close == std::string::npos) break;
    const std::string name = list.substr(open + 1, close - open - 1);
    // all_of is true for an empty range, so the separate empty check is what keeps '' out of the
    // names.
    const bool is_name = !name.empty() && std::ranges::all_of(name, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (is_name) {
      e2e_names.push_back(name);
      // Moves on to the closing quote, so that the loop's next search starts behind it and the
      // text between two names is not tried as a name.
      open = close;
    }
  }

  // Holds the commands that take arguments. A command left out of this map is expected to have an
  // empty argument list, so a new command with arguments needs an entry, with the keys in the
  // order they are read.
  const std::map<std::string_view, std::vector<std::string_view>> args{
      {"device_factor_sign", {"nonceB64url"}},
      {"fs_stat", {"relPath"}},
      {"fs_read_range", {"relPath", "range"}},
      {"fs_write_range", {"relPath", "write"}},
      {"fs_watch", {"relPath", "recursive"}},
      {"fs_list", {"relPath", "opts"}},
      {"bind_paired_root", {"metadata"}},
      {"agent_relay_start", {"deviceId", "authToken"}},
      {"rdp_viewer_start_native_drag", {"dragId", "manifest"}},
      {"rdp_viewer_end_native_drag", {"dragId", "outcome"}},
      {"rdp_hoist_create_window", {"sessionId", "hoistId", "initialW", "initialH", "title"}},
      {"rdp_hoist_resize", {"hoistId", "w", "h"}},
      {"rdp_hoist_destroy_window", {"hoistId"}},
      {"rdp_end_session", {"authToken", "sessionId", "endReason"}},
      {"rdp_start_viewer_session", {"authToken", "args"}},
      {"rdp_start_host_session", {"authToken", "args"}},
      {"rdp_untrust_device", {"authToken", "viewerDeviceId", "hostDeviceId"}},
      {"rdp_trust_device", {"authToken", "viewerDeviceId", "hostDeviceId", "expectedPubkeyHash", "permissions"}},
      {"rdp_list_devices", {"authToken"}},
      {"rdp_register_self", {"deviceName", "authToken"}},
  };
  std::vector<std::string> table_names;
  for (const auto& spec : command_table()) {
    table_names.emplace_back(spec.name);
    const auto want = args.contains(spec.name) ? args.at(spec.name) : std::vector<std::string_view>{};
    // Both sides are compared as vectors, so the order of the keys counts as well as their
    // spelling.
    EXPECT_EQ(std::vector<std::string_view>(spec.args.begin(), spec.args.end()), want) << spec.name;
  }
  // An ordered comparison: a command missing on either side, an extra one or two swapped ones all
  // fail here.
  EXPECT_EQ(table_names, e2e_names);
}

// Near misses of real names: other letter case, a space or newline at either end, one letter too
// few or too many, a plug-in prefix, and the empty name. The lookup must neither trim, fold case
// nor match by prefix.
TEST(CommandTable, OnlyExactNamesMatch) {
  for (std::string_view name : {"GET_ENV_CONFIG", "Get_env_config", "get_env_config ", " get_env_config", "",
                                "rdp_list_device", "rdp_list_devicess", "plugin:get_env_config", "fs_sta",
                                "get_env_config\n", "a_very_long_name_that_is_no_command_at_all"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
}

// Adds nothing to AppFixture; it gives the tests below their suite name. Each test gets a fresh
// fixture, so a root bound or a store replaced in one is not seen by the next.
class Dispatch : public AppFixture {};

// States are looked up by their type, and a null result would mean that setup did not register
// that type.
TEST_F(Dispatch, SetupRegisteredTheThreeStates) {
  EXPECT_NE(handle().state<rdp::commands::SessionRegistry>(), nullptr);
  EXPECT_NE(handle().state<fs::root::PairedRootState>(), nullptr);
  EXPECT_NE(handle().state<agent_relay::AgentRelayState>(), nullptr);
}

// The command takes no arguments, so no payload can make it fail: an object with unknown keys, raw
// bytes, an array and null all get the same answer as an empty object.
TEST_F(Dispatch, GetEnvConfigIgnoresItsPayload) {
  // The answer is compared as text, so the ascending order of the keys and the absence of spaces
  // are part of what is checked.
  const Answer want{true,
                    R"({"API_BASE_URL":"https://api.kelpforge.ai","ENVIRONMENT":"production",)"
                    R"("GOOGLE_CLIENT_ID":"kelpforge-desktop","IS_DESKTOP":true,"WEB_APP_URL":"https://app.kelpforge.ai"})"};
  EXPECT_EQ(invoke("get_env_config", Json::object()), want);
  EXPECT_EQ(invoke("get_env_config", Json{{"authToken", "t"}, {"x", 1}}), want);
  EXPECT_EQ(invoke("get_env_config", kf_webview::Bytes{0, 1, 2}), want);
  EXPECT_EQ(invoke("get_env_config", Json::array({1, 2})), want);
  EXPECT_EQ(invoke("get_env_config", Json(nullptr)), want);
  // Any window may call the application's own commands.
  EXPECT_EQ(invoke("get_env_config", Json::object(), "hoist-x"), want);
}

// The name is repeated in the message exactly as it was sent, trailing space included. The empty
// name therefore gives "Command  not found" with two spaces.
TEST_F(Dispatch, UnknownNames) {
  for (std::string name : {"GET_ENV_CONFIG", "get_env_config ", "", "rdp_list_device"}) {
    EXPECT_EQ(invoke(name, Json::object()), text_error("Command " + name + " not found")) << name;
  }
}

// Reading stops at the first argument that fails, in the order of the command's table entry. A
// resize with w = -1 and no h is answered about w; h is named once w is good.
TEST_F(Dispatch, ArgumentFailures) {
  const std::string bytes_detail = "expected a value for key";
  struct Case {
    std::string command;
    kf_webview::Payload payload;
    std::string want;
  };
  // For fs_stat and relPath this gives "invalid args `relPath` for command `fs_stat`: command
  // fs_stat missing required key relPath".
  const auto missing = [](std::string_view cmd, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: command " +
           std::string(cmd) + " missing required key " + std::string(key);
  };
  // Same opening as a missing key, but the part after the colon is the detail given by the case,
  // for a value that is present and has the wrong type or range.
  const auto mismatch = [](std::string_view cmd, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(detail);
  };
  // The value 4294967296 is 2^32, one more than a u32 can hold. An array payload is reported as a
  // missing key, while a bytes payload has a message of its own. For fs_list an empty relPath is a
  // valid string, so the failure named is the absent opts.
  const std::vector<Case> cases = {
      {"fs_stat", Json::object(), missing("fs_stat", "relPath")},
      {"fs_stat", Json{{"relPath", 5}}, mismatch("fs_stat", "relPath", "invalid type: integer `5`, expected a string")},
      {"fs_stat", Json{{"relPath", nullptr}}, mismatch("fs_stat", "relPath", "invalid type: null, expected a string")},
      {"fs_stat", kf_webview::Bytes{1, 2},
       mismatch("fs_stat", "relPath",
                "command fs_stat expected a value for key relPath but the IPC call used a bytes payload")},
      {"fs_stat", Json::array({"a.txt"}), missing("fs_stat", "relPath")},
      {"rdp_hoist_resize", Json{{"hoistId", "a"}, {"w", -1}},
       mismatch("rdp_hoist_resize", "w", "invalid value: integer `-1`, expected u32")},
      {"rdp_hoist_resize", Json{{"hoistId", "a"}, {"w", 4294967296LL}},
       mismatch("rdp_hoist_resize", "w", "invalid value: integer `4294967296`, expected u32")},
      {"rdp_hoist_resize", Json{{"hoistId", "a"}, {"w", 800.5}},
       mismatch("rdp_hoist_resize", "w", "invalid type: floating point `800.5`, expected u32")},
      {"rdp_hoist_resize", Json{{"hoistId", "a"}, {"w", 800}}, missing("rdp_hoist_resize", "h")},
      {"fs_watch", Json{{"relPath", "a"}, {"recursive", 1}},
       mismatch("fs_watch", "recursive", "invalid type: integer `1`, expected a boolean")},
      {"fs_watch", Json{{"relPath", "a"}, {"recursive", "true"}},
       mismatch("fs_watch", "recursive", "invalid type: string \"true\", expected a boolean")},
      {"rdp_register_self", Json::object(), missing("rdp_register_self", "deviceName")},
      {"rdp_register_self", Json{{"deviceName", "Mac"}}, missing("rdp_register_self", "authToken")},
      {"rdp_list_devices", Json{{"authToken", 1}},
       mismatch("rdp_list_devices", "authToken", "invalid type: integer `1`, expected a string")},
      {"agent_relay_start", Json{{"deviceId", "d"}, {"authToken", false}},
       mismatch("agent_relay_start", "authToken", "invalid type: boolean `false`, expected a string")},
      {"device_factor_sign", Json::object(), missing("device_factor_sign", "nonceB64url")},
      {"rdp_trust_device",
       Json{{"authToken", "t"}, {"viewerDeviceId", "v"}, {"hostDeviceId", "h"}, {"expectedPubkeyHash", "x"}},
       missing("rdp_trust_device", "permissions")},
      {"rdp_viewer_start_native_drag", Json{{"dragId", "d"}, {"manifest", Json::object()}},
       mismatch("rdp_viewer_start_native_drag", "manifest", "invalid type: map, expected a sequence")},
      {"rdp_viewer_start_native_drag", Json{{"dragId", "d"}, {"manifest", Json::array({Json{{"name", "n"}}})}},
       mismatch("rdp_viewer_start_native_drag", "manifest", "missing field `file_id`")},
      {"rdp_start_host_session", Json{{"authToken", "t"}, {"args", "x"}},
       mismatch("rdp_start_host_session", "args", "invalid type: string \"x\", expected struct StartHostSessionArgs")},
      {"fs_list", Json{{"relPath", ""}}, missing("fs_list", "opts")},
      {"bind_paired_root", Json::object(), missing("bind_paired_root", "metadata")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke(c.command, c.payload), text_error(c.want)) << c.command;
  }
  (void)bytes_detail;
}

// These calls get past argument reading and are refused by the command bodies. The remote-desktop
// commands answer with an object, device_factor_sign with a plain string.
TEST_F(Dispatch, BodiesAnswerInTheirOwnErrorForm) {
  // Remote-desktop checks that fail before any request: the RdpError object, keys in order.
  const std::string session_hint = "Retry. If the problem persists, copy the details below and contact support.";
  // The token is one character over the limit of 8192. The raw strings need the json delimiter
  // because the message contains a parenthesis followed by a quote, which would end a plain raw
  // string.
  EXPECT_EQ(invoke("rdp_list_devices", Json{{"authToken", std::string(8193, 't')}}),
            (Answer{false, R"({"code":"session_error","hint":")" + session_hint +
                               R"json(","message":"session error: auth_token exceeds max length )json"
                               R"json((8193 > 8192)"})json"}));
  // A null permissions value passes argument reading here, whereas leaving the key out fails it in
  // ArgumentFailures. The body then refuses the one-character hash.
  EXPECT_EQ(invoke("rdp_trust_device", Json{{"authToken", "t"},
                                            {"viewerDeviceId", "v"},
                                            {"hostDeviceId", "h"},
                                            {"expectedPubkeyHash", "x"},
                                            {"permissions", nullptr}}),
            (Answer{false, R"({"code":"session_error","hint":")" + session_hint +
                               R"(","message":"session error: expected_pubkey_hash must be 64 lowercase hex )"
                               R"(characters"})"}));
  // The nonce is expected without base64 padding, so the two equals signs are enough to have it
  // refused.
  EXPECT_EQ(invoke("device_factor_sign", Json{{"nonceB64url", "AA=="}}),
            text_error("bad nonce: Invalid padding"));
  EXPECT_EQ(invoke("agent_relay_stop", Json::object()), (Answer{true, "null"}));
}

TEST_F(Dispatch, RemoteDesktopBodiesAnswerTheirErrorObject) {
  // No service helper lies beside the test executable, so the status call fails as a session
  // error, written as the remote-desktop error object in ascending key order.
  const auto status = invoke("rdp_service_status", kf_webview::Bytes{9});
  ASSERT_FALSE(status.ok);
  // ordered_json keeps the keys in the order of the text. The default json type sorts them, which
  // would make the order check below pass whatever was written.
  const auto error = nlohmann::ordered_json::parse(status.json);
  std::vector<std::string> keys;
  for (const auto& [key, value] : error.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "hint", "message"}));
  EXPECT_EQ(error["code"], "session_error");
  // Compares just the beginning, because the path that follows depends on where the tests are
  // built.
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("session error: installer helper not found at "))
      << status.json;
  EXPECT_EQ(invoke("rdp_list_capture_sources", Json::object()), (Answer{true, "[]"}));
  EXPECT_EQ(invoke("rdp_hoist_close_all", Json::object()), (Answer{true, "0"}));
}

TEST_F(Dispatch, DeviceFactorKeyFromThisCompositionsStore) {
  // The fixture's store is in memory: the key is made on first use and kept.
  const auto first = invoke("device_factor_public_key", kf_webview::Bytes{});
  ASSERT_TRUE(first.ok) << first.json;
  const auto info = nlohmann::ordered_json::parse(first.json);
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  // These keys are not in ascending order, unlike those of the remote-desktop error object, so the
  // order has to be kept as written here.
  EXPECT_EQ(keys, (std::vector<std::string>{"publicKeyJwk", "kind", "fingerprint", "hardwareBacked"}));
  EXPECT_EQ(info["hardwareBacked"], false);
  // The same key must come back on a second call, and the change from a bytes payload to an object
  // makes no difference, since the command takes no arguments.
  EXPECT_EQ(invoke("device_factor_public_key", Json::object()), first);
  // AAECAw is the unpadded form of the four bytes 0, 1, 2 and 3.
  const auto signature = invoke("device_factor_sign", Json{{"nonceB64url", "AAECAw"}});
  ASSERT_TRUE(signature.ok) << signature.json;
  // The two added characters are the quotes of the JSON string around the 86-character signature.
  EXPECT_EQ(signature.json.size(), 86u + 2u);
}

TEST_F(Dispatch, DeviceFactorCallsSayNothingAboutTheEnclave) {
  // This machine has no enclave, and the composition knows it: the calls go straight to the
  // software key without a diagnostic line.
  ::testing::internal::CaptureStderr();
  const auto key = invoke("device_factor_public_key", kf_webview::Bytes{});
  const auto signature = invoke("device_factor_sign", Json{{"nonceB64url", "AAECAw"}});
  // Taken after both answers have arrived, so what the calls wrote before answering is included,
  // and ahead of the checks, so the capture has ended whatever they find.
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(key.ok) << key.json;
  EXPECT_TRUE(signature.ok) << signature.json;
  EXPECT_EQ(written.find("Secure Enclave"), std::string::npos) << written;
  EXPECT_EQ(written.find("[device-factor]"), std::string::npos) << written;
}

// The path is a good string, so argument reading passes and the body refuses, because no root is
// bound in a fresh fixture. The error is an object with a code, not plain text.
TEST_F(Dispatch, FileCommandsAnswerWithTheirError) {
  EXPECT_EQ(invoke("fs_stat", Json{{"relPath", "a.txt"}}),
            (Answer{false, R"({"code":"CONFINEMENT_VIOLATION","message":"no paired root bound"})"}));
}

TEST_F(Dispatch, BindingARootThenReadingAndWritingInIt) {
  // The temporary directory may be reached through a symbolic link. Resolving it first keeps the
  // path sent in the metadata in line with the canonical one that the fingerprint is taken from.
  const auto root = std::filesystem::canonical(dir_.path()) / "proj";
  std::filesystem::create_directories(root);
  const auto fingerprint =
      fs::commands::sha256_hex(kf_path::canonical_root_string(kf_path::os_fs_probe(), root).value());
  const Json metadata{{"root_path", root.string()}, {"root_fingerprint", fingerprint}, {"pairing_id", "p1"}};
  // Binding must come before the file commands below, which are refused without a root. The answer
  // repeats the fingerprint and the pairing id but not the path.
  EXPECT_EQ(invoke("bind_paired_root", Json{{"metadata", metadata}}),
            (Answer{true, R"({"root_fingerprint":")" + fingerprint + R"(","pairing_id":"p1"})"}));
  // The file-system plug-in's scope now admits the root.
  auto scope = handle().state<kf_webview::plugins::FsScope>();
  ASSERT_NE(scope, nullptr);
  // The file does not exist yet, so the scope admits it by its path.
  EXPECT_TRUE(scope->is_allowed(root / "a.txt"));

  const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  // The file is still missing, and the write treats it as empty: offset 0, old length 0 and the
  // digest of empty content match. The new bytes aGk= are the text "hi".
  const auto written = invoke("fs_write_range", Json{{"relPath", "a.txt"},
                                                     {"write", Json{{"offset", 0},
                                                                    {"old_length", 0},
                                                                    {"new_bytes_b64", "aGk="},
                                                                    {"if_match_sha256", empty_sha}}}});
  ASSERT_TRUE(written.ok) << written.json;
  // The range gives an offset and no length, and the read still returns both bytes written above.
  const auto read = invoke("fs_read_range", Json{{"relPath", "a.txt"}, {"range", Json{{"offset", 0}}}});
  ASSERT_TRUE(read.ok) << read.json;
  EXPECT_NE(read.json.find(R"("bytes_base64":"aGk=")"), std::string::npos) << read.json;

  // The path climbs out of the root, and the refusal must give traversal as its reason, although
  // nothing was created at that place.
  const auto refused = invoke("fs_stat", Json{{"relPath", "../outside"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find(R"("failure_reason":"traversal")"), std::string::npos) << refused.json;
}

// A credential store whose calls hang until it is opened, as a Secret Service whose daemon
// has stopped answering does.
class HangingStore final : public kf_platform::SecretStore {
 public:
  // Lets go every call now waiting and lets later ones through without a wait, since open_ is not
  // reset. Calling it twice does no harm, which the hanging test relies on: it opens the store
  // itself and again on leaving.
  void open() {
    std::scoped_lock lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (bounded) until a call hangs in the store.
  bool wait_for_caller() {
    // callers_ is not counted down, so a call that arrived before this wait began is still seen.
    // After 20 seconds without a call the result is false.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return callers_ > 0; });
  }

 protected:
  // Like write and erase, this waits in hang() and then fails, so the store never yields a secret
  // even once it is open. The text "it hung" is what the test finds again in the command's answer.
  std::expected<std::optional<kf_core::util::SecretBuffer>, kf_platform::SecretStoreError> read(
      std::string_view, std::string_view) override {
    hang();
    return std::unexpected(kf_platform::SecretStoreError::no_storage_access("it hung"));
  }
  std::expected<void, kf_platform::SecretStoreError> write(std::string_view, std::string_view,
                                                           std::string_view) override {
    hang();
    return std::unexpected(kf_platform::SecretStoreError::no_storage_access("it hung"));
  }
  std::expected<bool, kf_platform::SecretStoreError> erase(std::string_view, std::string_view) override {
    hang();
    return std::unexpected(kf_platform::SecretStoreError::no_storage_access("it hung"));
  }

 private:
  // The caller is counted and announced before it waits, which is how wait_for_caller learns of
  // it. The wait releases the mutex; otherwise open() could not set the flag and the call would
  // stay stuck.
  void hang() {
    std::unique_lock lock(mutex_);
    ++callers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }

  // Guards open_ and callers_.
  std::mutex mutex_;
  // Shared by two kinds of waiters, hung calls waiting for open_ and the test waiting for a
  // caller. Notifying just one could wake the wrong kind and lose the signal, hence notify_all
  // throughout.
  std::condition_variable changed_;
  bool open_ = false;
  int callers_ = 0;
};

// One device-factor call is left stuck in the store while a posted function, a main-thread command
// and a files-lane command must still finish. Then the store is opened and the stuck call must be
// answered.
TEST_F(Dispatch, AHangingStoreLeavesTheMainLoopFree) {
  auto store = std::make_shared<HangingStore>();
  // Opened on every way out of the test, so that nothing stays stuck in it.
  const std::unique_ptr<HangingStore, void (*)(HangingStore*)> opener(store.get(), [](HangingStore* s) { s->open(); });
  // Must come before the command is sent, so that its key lookup reaches the hanging store;
  // wait_for_caller below confirms that it did.
  handle().manage(std::make_shared<device_factor::KeySources>(store, nullptr));

  // Shared with the reply callback, so the promise is still there if the test leaves early and the
  // answer comes later.
  auto stalled = std::make_shared<std::promise<Answer>>();
  auto stalled_answer = stalled->get_future();
  // Posted directly instead of using the fixture's invoke, which returns the answer and so would
  // wait for one that cannot come while the store is shut.
  ASSERT_TRUE(backend_->post([this, stalled] {
    backend_->invoke(kf_webview::IpcRequest{"device_factor_public_key", Json::object(), "main", "main",
                                            kf_webview::Origin::local(),
                                            [stalled](Answer a) { stalled->set_value(std::move(a)); }});
  }));
  // Without this wait the checks below could run before the call has entered the store, and would
  // then prove nothing.
  ASSERT_TRUE(store->wait_for_caller());

  // While the store hangs, the main loop still runs its work and answers other commands.
  auto ran = std::make_shared<std::promise<void>>();
  auto ran_future = ran->get_future();
  // Queued behind the stuck command on the same loop. Had that command waited on the main thread,
  // this function would not run and the wait below would time out.
  ASSERT_TRUE(backend_->post([ran] { ran->set_value(); }));
  ASSERT_EQ(ran_future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the main loop is blocked";
  EXPECT_TRUE(invoke("get_env_config", Json::object()).ok);
  // Runs on the files lane, so its answer also shows that the stuck device-factor lane does not
  // hold up the other one.
  EXPECT_EQ(invoke("fs_stat", Json{{"relPath", "a.txt"}}),
            (Answer{false, R"({"code":"CONFINEMENT_VIOLATION","message":"no paired root bound"})"}));
  // A wait of zero just asks for the state: the call must still be pending, which shows that the
  // other answers came during the hang and not after it.
  EXPECT_EQ(stalled_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // The stalled call gets its answer once the store answers.
  store->open();
  ASSERT_EQ(stalled_answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The store's own text appears behind a general sentence about secure storage, as a plain
  // string.
  EXPECT_EQ(stalled_answer.get(), text_error("Couldn't access platform secure storage: it hung"));
}

TEST_F(Dispatch, TaskCommandsRunConcurrently) {
  // Many task calls at once each get their own answer.
  std::vector<std::shared_ptr<std::promise<Answer>>> answers;
  // All 20 calls are sent in one go from the main thread, before any answer is awaited. The block
  // fills the vector by reference, so it must have finished when on_main returns.
  on_main([&] {
    for (int i = 0; i < 20; ++i) {
      auto answer = std::make_shared<std::promise<Answer>>();
      answers.push_back(answer);
      // A token over the cap: refused by the body before any request.
      backend_->invoke(kf_webview::IpcRequest{"rdp_list_devices", Json{{"authToken", std::string(8193, 't')}}, "main",
                                              "main", kf_webview::Origin::local(),
                                              [answer](Answer a) { answer->set_value(std::move(a)); }});
    }
  });
  // A future taken after its promise was filled is ready at once, so it does not matter in which
  // order the calls finish. The time limit turns a lost answer into a failure instead of a hang.
  for (auto& answer : answers) {
    auto future = answer->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(future.get().ok);
  }
}

}  // namespace
}  // namespace kelpforge_app_lib
