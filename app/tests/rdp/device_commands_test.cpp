// The device commands against the Node peer that plays the platform's API service, in the
// composed application with its identity kept in a temporary directory: argument checks
// that stop a call before anything happens, registration and its request, the identity
// view, the device list, trust and revocation, and the service's refusals as the page sees
// them.

#include "rdp/device_commands.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_commands_fixture.hpp"
#include "kelpforge_rdp_session/api_client/api_client.hpp"
#include "kf_core/util/json.hpp"
#include "rdp/identity.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

namespace fs = std::filesystem;
using kf_core::token::BearerToken;
using device_testing::DeviceCommands;
using kelpforge_rdp_session::identity::IdentityStorage;
using nlohmann::json;

// The name expected in place of one that has nothing visible left after cleaning.
constexpr std::string_view kFallbackName = "Kelpforge remote window";
constexpr std::string_view kSessionHint = "Retry. If the problem persists, copy the details below and contact support.";
// The distance between valid_from and valid_until, the same for each identity the tests look at.
constexpr std::uint64_t kValidity = 63'072'000;

// A well-formed hash, 64 lowercase hex characters, so that a call using it can fail just on the
// argument under test.
const std::string kHostHash(64, 'a');

std::string message_of(const RdpError& error) { return error.message(); }

// Gives one comparable text for either outcome. A call that succeeds against expectation then
// shows up as "ok" in the failure output, and error() is never read from a result that holds a
// value.
template <class T>
std::string outcome(const std::expected<T, RdpError>& result) {
  return result ? std::string("ok") : result.error().message();
}

// Both halves are needed: the search for a foreign character finds none in an empty or short text
// either, so the length has to be checked too. Uppercase digits are refused.
bool is_lower_hex64(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// --- records ---------------------------------------------------------------------------

TEST(DeviceInfoRecord, KeepsSevenMembersInOrderWithNullsForWhatIsAbsent) {
  struct Case {
    json service;
    std::string page;
  };
  // The first row carries user_id, org_id, os_version and app_version, which must not reach the
  // page. Its capabilities are written with max_fps first and come out with audio_codec first,
  // because plain json sorts the keys of nested objects.
  const Case cases[] = {
      {{{"id", "dev_1"},
        {"user_id", "u"},
        {"org_id", "o"},
        {"device_name", "Studio"},
        {"os_family", "macos"},
        {"os_version", "14"},
        {"app_version", "1.0.0"},
        {"capabilities", {{"max_fps", 60}, {"audio_codec", "opus"}}},
        {"pq_identity_pubkey_hash", kHostHash},
        {"last_seen_at", "2024-05-01T10:00:00Z"},
        {"is_active", true}},
       R"({"id":"dev_1","device_name":"Studio","os_family":"macos","last_seen_at":"2024-05-01T10:00:00Z",)"
       R"("capabilities":{"audio_codec":"opus","max_fps":60},"pq_identity_pubkey_hash":")" +
           kHostHash + R"(","is_active":true})"},
      // Absent and null optional members, and no is_active.
      {{{"id", "d2"},
        {"device_name", ""},
        {"os_family", "linux"},
        {"pq_identity_pubkey_hash", "x"},
        {"last_seen_at", nullptr}},
       R"({"id":"d2","device_name":"","os_family":"linux","last_seen_at":null,"capabilities":null,)"
       R"("pq_identity_pubkey_hash":"x","is_active":false})"},
      // Capabilities of any JSON type pass through.
      {{{"id", "d3"},
        {"device_name", "n"},
        {"os_family", "f"},
        {"pq_identity_pubkey_hash", "h"},
        {"capabilities", json::array({1, "two"})},
        {"is_active", true}},
       R"({"id":"d3","device_name":"n","os_family":"f","last_seen_at":null,"capabilities":[1,"two"],)"
       R"("pq_identity_pubkey_hash":"h","is_active":true})"},
  };
  for (const auto& c : cases) {
    auto record = kelpforge_rdp_session::api_client::DeviceInfo::from_json(c.service);
    ASSERT_TRUE(record.has_value()) << record.error();
    // The type matters: ordered_json keeps the members as the record writes them, with id first. A
    // plain json would sort them and put capabilities in front.
    const nlohmann::ordered_json page = DeviceInfo::from(std::move(*record));
    EXPECT_EQ(kf_core::util::json::dump(page), c.page);
  }
}

TEST(PublicIdentityViewRecord, IsAGenericObjectInKeyOrder) {
  // The values are given by position, so they depend on the order of the struct's members: hash,
  // the two algorithm names, then the validity bounds. The end is 1700000000 + 63072000 =
  // 1763072000. The plain json type then sorts the keys, which moves kem_alg_id ahead of the hash.
  const json view = identity::PublicIdentityView{kHostHash, "X25519+ML-KEM-768", "Ed25519+ML-DSA-65", 1700000000,
                                                 1700000000 + kValidity};
  EXPECT_EQ(kf_core::util::json::dump(view),
            R"({"kem_alg_id":"X25519+ML-KEM-768","pubkey_hash_hex":")" + kHostHash +
                R"(","sig_alg_id":"Ed25519+ML-DSA-65","valid_from":1700000000,"valid_until":1763072000})");
}

// --- checks ----------------------------------------------------------------------------

TEST_F(DeviceCommands, RegisterChecksTheNameThenTheTokenBeforeTheIdentity) {
  struct Case {
    std::string name;
    std::string token;
    std::string want;
  };
  // The second row breaks both limits and still reports the name, which proves that the name is
  // checked first. The lengths are one past the caps: 257 against 256 and 8193 against 8192.
  const Case cases[] = {
      {std::string(257, 'n'), "t", "session error: device_name exceeds max length (257 > 256)"},
      {std::string(257, 'n'), std::string(9000, 't'), "session error: device_name exceeds max length (257 > 256)"},
      {"Mac", std::string(8193, 't'), "session error: auth_token exceeds max length (8193 > 8192)"},
      // 129 two-byte characters: the cap counts bytes.
      {[] {
         std::string s;
         for (int i = 0; i < 129; ++i) s += "\u00e9";
         return s;
       }(),
       "t", "session error: device_name exceeds max length (258 > 256)"},
  };
  for (const auto& c : cases) {
    // The command's function is called directly, not through the bridge, so the typed error can be
    // examined before it becomes JSON.
    auto result = rdp_register_self(app(), api_base(), c.name, BearerToken(c.token));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "session_error");
    EXPECT_EQ(result.error().message(), c.want);
    EXPECT_EQ(result.error().hint(), kSessionHint);
  }
  EXPECT_FALSE(identity_stored()) << "a refused call must not load or create the identity";
  // Asked once after the loop, since each such check waits up to 300 ms for a request that should
  // not come.
  EXPECT_TRUE(nothing_sent());
}

TEST_F(DeviceCommands, ListDevicesChecksTheToken) {
  auto refused = rdp_list_devices(api_base(), BearerToken(std::string(8193, 't')));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_json(),
            (json{{"code", "session_error"},
                  {"hint", kSessionHint},
                  {"message", "session error: auth_token exceeds max length (8193 > 8192)"}}));
  // Must come before the accepted call below, whose request would otherwise be found here.
  EXPECT_TRUE(nothing_sent());

  // Exactly at the cap the token is sent as it is.
  const std::string token(8192, 't');
  ASSERT_TRUE(rdp_list_devices(api_base(), BearerToken(token)).has_value());
  auto request = peer_.next_request();
  ASSERT_TRUE(request.has_value());
  // The header must arrive whole, 7 bytes of "Bearer " and 8192 of token, so a token at the cap is
  // neither cut nor refused.
  EXPECT_EQ(kf_test::header_of(*request, "authorization"), "Bearer " + token);
}

// Each row goes through both commands. Trust must stop at the row's first fault; untrust shares
// the token and id checks but sends its request when the fault lies in the hash or the
// permissions.
TEST_F(DeviceCommands, TrustAndUntrustCheckInOrderBeforeAnythingIsSent) {
  const std::string e_acute = "\u00e9";
  std::string upper = kHostHash;
  // One capital in an otherwise valid hash of the right length, so letter case is the sole reason
  // for the refusal.
  upper[10] = 'A';
  // {"p":"xxx..."}: 8 bytes around the text.
  const json too_big = {{"p", std::string(8193 - 8, 'x')}};
  // One byte shorter than too_big, so its JSON text is exactly 8192 bytes, the largest that is
  // accepted.
  const json at_cap = {{"p", std::string(8192 - 8, 'x')}};
  // Guards the arithmetic above: the cap applies to the serialized text, and the row is useful
  // just when that text is one byte over.
  ASSERT_EQ(kf_core::util::json::dump(too_big).size(), 8193u);

  struct Case {
    std::string token;
    std::string viewer;
    std::string host;
    std::string hash;
    json permissions;
    std::string want;  // for trust; untrust stops at the same checks of token and ids
  };
  // The rows follow the order of the checks: token, viewer, host, hash, permissions. The first has
  // faults in four arguments and reports the token; the one with "a b" and "bad/host" reports the
  // viewer. The reported len counts bytes, so the single character e acute gives 2.
  const Case cases[] = {
      {std::string(8193, 't'), "", "", "", nullptr, "session error: auth_token exceeds max length (8193 > 8192)"},
      {"t", "", "h", kHostHash, nullptr, "session error: invalid viewer_device_id: len=0"},
      {"t", std::string(129, 'v'), "h", kHostHash, nullptr, "session error: invalid viewer_device_id: len=129"},
      {"t", "a.b", "h", kHostHash, nullptr, "session error: invalid viewer_device_id: len=3"},
      {"t", e_acute, "h", kHostHash, nullptr, "session error: invalid viewer_device_id: len=2"},
      {"t", "a b", "bad/host", kHostHash, nullptr, "session error: invalid viewer_device_id: len=3"},
      {"t", "v", "", kHostHash, nullptr, "session error: invalid host_device_id: len=0"},
      {"t", "v", "../x", kHostHash, nullptr, "session error: invalid host_device_id: len=4"},
      {"t", "v", "h", upper, nullptr, "session error: expected_pubkey_hash must be 64 lowercase hex characters"},
      {"t", "v", "h", kHostHash.substr(1), nullptr,
       "session error: expected_pubkey_hash must be 64 lowercase hex characters"},
      {"t", "v", "h", kHostHash + "a", nullptr,
       "session error: expected_pubkey_hash must be 64 lowercase hex characters"},
      {"t", "v", "h", std::string(64, 'g'), nullptr,
       "session error: expected_pubkey_hash must be 64 lowercase hex characters"},
      {"t", "v", "h", kHostHash, too_big, "session error: permissions JSON exceeds max size (8193 > 8192)"},
  };
  for (const auto& c : cases) {
    auto trusted = rdp_trust_device(api_base(), BearerToken(c.token), c.viewer, c.host, c.hash, c.permissions);
    ASSERT_FALSE(trusted.has_value()) << c.want;
    EXPECT_EQ(trusted.error().code(), "session_error");
    EXPECT_EQ(trusted.error().message(), c.want);

    auto revoked = rdp_untrust_device(api_base(), BearerToken(c.token), c.viewer, c.host);
    // Decides from the expected text whether untrust shares the fault. The hash text speaks of
    // expected_pubkey_hash and the permissions text of neither id, so those rows go to the other
    // branch. Rewording a message can change the branch taken.
    const bool pair_fault = c.want.find("viewer_device_id") != std::string::npos ||
                            c.want.find("host_device_id") != std::string::npos ||
                            c.want.find("auth_token") != std::string::npos;
    if (pair_fault) {
      ASSERT_FALSE(revoked.has_value());
      EXPECT_EQ(revoked.error().message(), c.want);
    } else {
      // Untrust checks neither the hash nor the permissions: its request goes out.
      EXPECT_EQ(outcome(revoked), "api error (NOT_FOUND): no such host device");
      // Takes off the request that untrust did send, so that the final check below finds nothing
      // unless trust sent one.
      ASSERT_TRUE(peer_.next_request().has_value());
    }
  }
  EXPECT_TRUE(nothing_sent());

  // Within every limit the request goes out, whatever the permissions are (null included);
  // the peer knows no host "h".
  for (const json& permissions : {json(nullptr), json::object(), at_cap, json("any")}) {
    // Token and viewer id sit exactly at their caps, 8192 and 128, and one round has the
    // permissions at theirs too. This shows that the limits themselves are allowed.
    auto sent = rdp_trust_device(api_base(), BearerToken(std::string(8192, 't')), std::string(128, 'v'), "h",
                                 kHostHash, permissions);
    EXPECT_EQ(outcome(sent), "api error (NOT_FOUND): no such host device");
    auto request = peer_.next_request();
    ASSERT_TRUE(request.has_value());
    // at() throws when the member is absent, so null permissions have to travel as an explicit
    // null and not be left out.
    EXPECT_EQ(request_body(*request).at("permissions"), permissions);
  }
}

// --- registration and identity -----------------------------------------------------------

TEST_F(DeviceCommands, RegistersUnderTheIdentitysPubkeyHash) {
  auto device = rdp_register_self(app(), api_base(), "Studio Mac", BearerToken("tok-1"));
  ASSERT_TRUE(device.has_value()) << device.error().message();

  auto request = peer_.next_request();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->at("method"), "POST");
  EXPECT_EQ(request->at("url"), "/v1/rdp/devices");
  EXPECT_EQ(kf_test::header_of(*request, "authorization"), "Bearer tok-1");
  EXPECT_EQ(kf_test::header_of(*request, "user-agent"), "kelpforge-rdp-session/0.1.0");
  // The text is kept beside the parsed form, because parsing sorts the keys and could no longer
  // show the order in which they were written.
  const std::string body_text = request->at("body").get<std::string>();
  // The capabilities object is written in key order, byte for byte.
  EXPECT_NE(body_text.find(R"("capabilities":{"audio_codec":"opus","can_run_agent":true,"max_fps":60,)"
                           R"("max_resolution":"1920x1080","video_codecs":["H264"]})"),
            std::string::npos)
      << body_text;
  const json body = json::parse(body_text);
  EXPECT_EQ(body.at("device_name"), "Studio Mac");
  EXPECT_EQ(body.at("os_family"), "macos");
  EXPECT_EQ(body.at("os_version"), "macOS");
  EXPECT_EQ(body.at("app_version"), "1.0.0");
  EXPECT_EQ(body.at("pq_kem_alg_id"), "X25519+ML-KEM-768");
  EXPECT_EQ(body.at("pq_sig_alg_id"), "Ed25519+ML-DSA-65");

  // The identifier is the stored identity's pubkey hash, the same that the view shows.
  auto view = rdp_get_local_identity(app());
  ASSERT_TRUE(view.has_value()) << view.error().message();
  const std::string identifier = body.at("device_identifier");
  // Ties the request to the store: the view is read after the registration and must show the hash
  // that was sent, so both calls used one identity.
  EXPECT_EQ(identifier, view->pubkey_hash_hex);
  EXPECT_TRUE(is_lower_hex64(identifier));

  // The answer: the service's id and time with what was sent; capabilities null.
  EXPECT_EQ(device->id, "dev_1");
  // The record is checked member by member. Its capabilities are null even though the request
  // above carried some.
  EXPECT_EQ(device->device_name, "Studio Mac");
  EXPECT_EQ(device->os_family, "macos");
  ASSERT_TRUE(device->last_seen_at.has_value());
  EXPECT_FALSE(device->last_seen_at->empty());
  EXPECT_TRUE(device->capabilities.is_null());
  EXPECT_EQ(device->pq_identity_pubkey_hash, identifier);
  EXPECT_TRUE(device->is_active);

  // Again: the same identifier, so the service keeps the device id.
  auto again = rdp_register_self(app(), api_base(), "Studio Mac", BearerToken("tok-1"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->id, "dev_1");
  auto second = peer_.next_request();
  ASSERT_TRUE(second.has_value());
  // The unchanged identifier is what makes a repeated registration update the same device and not
  // add a second one; a new identity in between would break this.
  EXPECT_EQ(request_body(*second).at("device_identifier"), identifier);
}

TEST_F(DeviceCommands, RegistersTheCleanedName) {
  struct Case {
    std::string sent;
    std::string registered;
  };
  const Case cases[] = {
      {"  Mac mini  ", "  Mac mini  "},
      {"Work\nMac", "WorkMac"},
      {"\t\r\n", std::string(kFallbackName)},
      {"\u200B\u200D\u0301\uFEFF", std::string(kFallbackName)},
      {"   ", std::string(kFallbackName)},
      {"", std::string(kFallbackName)},
      {"\u202EcaM", "caM"},
      {"Cafe\u0301 \U0001F34E", "Cafe \U0001F34E"},
  };
  for (const auto& c : cases) {
    auto device = rdp_register_self(app(), api_base(), c.sent, BearerToken("tok"));
    ASSERT_TRUE(device.has_value()) << device.error().message();
    EXPECT_EQ(device->device_name, c.registered);
    auto request = peer_.next_request();
    ASSERT_TRUE(request.has_value());
    // Checked in the request as well as in the answer, so the cleaning must happen before sending
    // and not just in what the page is shown.
    EXPECT_EQ(request_body(*request).at("device_name"), c.registered);
  }
}

TEST_F(DeviceCommands, RegistrationTheServiceRefuses) {
  // An empty token passes the checks; the identity is made and stored before the service
  // refuses the request.
  auto refused = rdp_register_self(app(), api_base(), "Mac", BearerToken(""));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_json(),
            (json{{"code", "UNAUTHORIZED"},
                  {"hint", "Your session expired. Sign in again."},
                  {"message", "api error (UNAUTHORIZED): a valid bearer token is required"}}));
  // The peer did receive this request, so the refusal is the service's own. Taking it off here
  // also lets the last check of the test speak for the second call alone.
  ASSERT_TRUE(peer_.next_request().has_value());
  EXPECT_TRUE(identity_stored());

  // A token that would break out of its header line is never sent.
  auto injected = rdp_register_self(app(), api_base(), "Mac", BearerToken("tok\r\nX-Injected: 1"));
  ASSERT_FALSE(injected.has_value());
  // The code differs from the session_error of the argument checks: this token is short enough to
  // pass them, and the call fails later, still before the peer sees anything.
  EXPECT_EQ(injected.error().code(), "network_error");
  EXPECT_TRUE(nothing_sent());
}

TEST_F(DeviceCommands, LocalIdentityIsMadeOnceAndKept) {
  // Starting the application creates no identity by itself; the first call that needs one does.
  EXPECT_FALSE(identity_stored());
  auto first = rdp_get_local_identity(app());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_TRUE(identity_stored());
  EXPECT_TRUE(is_lower_hex64(first->pubkey_hash_hex));
  EXPECT_EQ(first->kem_alg_id, "X25519+ML-KEM-768");
  EXPECT_EQ(first->sig_alg_id, "Ed25519+ML-DSA-65");
  EXPECT_EQ(first->valid_until - first->valid_from, kValidity);
  // A lower bound for the start of validity, so that a zero or otherwise unset time does not pass
  // along with a correct difference.
  EXPECT_GT(first->valid_from, 1'600'000'000u);

  auto again = rdp_get_local_identity(app());
  ASSERT_TRUE(again.has_value());
  // Compares the whole view, validity times included, so an identity made anew would be noticed
  // even if its algorithm names agree.
  EXPECT_EQ(*again, *first);

  // A fresh application finds the same identity in the fallback file: the memory Keychain
  // of this composition is gone with it.
  stop();
  // Has to happen between stop and start, because start hands the application a copy of storage_
  // as it is at that moment. The new storage has an empty memory Keychain but the same directory
  // and machine id, which leaves the file as the source.
  storage_ = make_storage();
  start(peer_.base_url());
  auto restored = rdp_get_local_identity(app());
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(*restored, *first);
  // Covers both compositions: neither making, reading nor restoring the identity involves the
  // service.
  EXPECT_TRUE(nothing_sent());
}

TEST_F(DeviceCommands, ConcurrentCallsShareOneIdentity) {
  // Without a stored identity, calls racing to load one must all end with the same identity:
  // one of them makes it, the others find it.
  std::vector<std::string> hashes(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before the test ends. Each thread
    // writes its own element of a vector that no longer grows, so no lock is needed.
    threads.emplace_back([&, i] {
      // Indices 0, 2 and 4 ask for the view, 1, 3 and 5 register, so two different commands race
      // for the same missing identity.
      if (i % 2 == 0) {
        auto view = rdp_get_local_identity(app());
        // A failure leaves its message in the slot, where it shows up in the comparison below.
        hashes[i] = view ? view->pubkey_hash_hex : message_of(view.error());
      } else {
        auto device = rdp_register_self(app(), api_base(), "Mac", BearerToken("tok"));
        hashes[i] = device ? device->pq_identity_pubkey_hash : message_of(device.error());
      }
    });
  }
  for (auto& t : threads) t.join();
  // Needed beside the count below: six equal error messages would also make a set of one, so one
  // entry must be shown to be a real hash.
  EXPECT_TRUE(is_lower_hex64(hashes[0])) << hashes[0];
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()).size(), 1u);
}

TEST_F(DeviceCommands, IdentityFailuresAreCryptoErrorsAndNothingIsSent) {
  // Neither store can be written: the Keychain is unavailable and the data directory is a file.
  std::ofstream(dir_.path() / "blocked") << "x";
  // With the Keychain unavailable, the fallback file is the one place left to store the identity.
  IdentityStorage blocked = identity::identity_storage(SecretStoreChoice{SecretStoreChoice::Kind::Unavailable, {}});
  blocked.fallback.data_dir = dir_.path() / "blocked";
  blocked.fallback.machine_id = []() -> std::expected<std::string, std::string> { return "m"; };
  // Points at the fixture's own locks, which are declared before the application and so are
  // destroyed after it.
  blocked.guards = &guards_;
  // The identity command receives nothing but the application handle, so the storage has to be
  // placed there for the calls below to meet it.
  app().manage(std::make_shared<IdentityStorage>(blocked));

  // Each layer adds its prefix, from the crypto error the page is told down to the directory that
  // could not be made. The last part is the system's text for a path that leads through a plain
  // file.
  const std::string want = "crypto error: identity persistence: identity error: create_dir: Not a directory";
  auto view = rdp_get_local_identity(app());
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().code(), "crypto_error");
  EXPECT_EQ(view.error().message(), want);
  EXPECT_EQ(view.error().hint(), "Update the Kelpforge app on both host and viewer to the latest version, then retry.");

  auto device = rdp_register_self(app(), api_base(), "Mac", BearerToken("tok"));
  ASSERT_FALSE(device.has_value());
  // The same text as for the view: registration needs the identity first and gives up before it
  // has a request to send.
  EXPECT_EQ(device.error().message(), want);
  EXPECT_TRUE(nothing_sent());
}

// --- list, trust, untrust ------------------------------------------------------------------

TEST_F(DeviceCommands, ListsTheActiveDevicesInTheServicesOrder) {
  // No device is registered yet, and that is an empty list and not an error.
  auto empty = rdp_list_devices(api_base(), BearerToken("tok"));
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_TRUE(empty->empty());
  auto request = peer_.next_request();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->at("method"), "GET");
  // The restriction to active devices is part of the request, so the service does the filtering.
  EXPECT_EQ(request->at("url"), "/v1/rdp/devices?is_active=true");
  EXPECT_EQ(kf_test::header_of(*request, "authorization"), "Bearer tok");

  // This machine, then two more devices registered by other installations.
  auto self = rdp_register_self(app(), api_base(), "This Mac", BearerToken("tok"));
  ASSERT_TRUE(self.has_value());
  // register_device needs a real key bundle, so the test borrows this machine's own. The peer
  // tells the devices apart by the identifier and not by the bundle.
  auto identity = identity::load_or_generate(storage_);
  ASSERT_TRUE(identity.has_value());
  kelpforge_rdp_session::api_client::ApiClient other(peer_.base_url(), BearerToken("tok"));
  // The letter serves twice: repeated 64 times it is the identifier, and once it ends the name, as
  // in "Other b".
  for (const char* hex : {"b", "c"}) {
    ASSERT_TRUE(other
                    .register_device(std::string(64, hex[0]), std::string("Other ") + hex, "windows", "11", "2.0",
                                     json::object(), identity->current_bundle())
                    .has_value());
  }
  // Empties the queue of the registrations made so far; the loop ends at the first 300 ms without
  // a request.
  while (peer_.next_request(std::chrono::milliseconds(300))) {
  }

  auto listed = rdp_list_devices(api_base(), BearerToken("tok"));
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  // Stops the test on a wrong count, because the lines below index the list without further
  // checks.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, "dev_1");
  EXPECT_EQ((*listed)[0].device_name, "This Mac");
  EXPECT_EQ((*listed)[0].pq_identity_pubkey_hash, self->pq_identity_pubkey_hash);
  // The list shows what the service stores: the capabilities that were sent.
  EXPECT_EQ((*listed)[0].capabilities, (json{{"audio_codec", "opus"},
                                             {"can_run_agent", true},
                                             {"max_fps", 60},
                                             {"max_resolution", "1920x1080"},
                                             {"video_codecs", {"H264"}}}));
  // The ids follow the order of registration, and the list keeps that order.
  EXPECT_EQ((*listed)[1].id, "dev_2");
  EXPECT_EQ((*listed)[1].os_family, "windows");
  EXPECT_EQ((*listed)[2].id, "dev_3");
  EXPECT_EQ((*listed)[2].pq_identity_pubkey_hash, std::string(64, 'c'));
  for (const auto& device : *listed) EXPECT_TRUE(device.is_active);
}

TEST_F(DeviceCommands, GrantsAndRevokesTrustOnARegisteredHost) {
  auto host = rdp_register_self(app(), api_base(), "Host", BearerToken("tok"));
  ASSERT_TRUE(host.has_value());
  // Clears the registration, so that the next request read is the grant.
  ASSERT_TRUE(peer_.next_request().has_value());

  const json permissions = {{"view", true}, {"control", false}};
  // Id and hash are those the service answered with. The hash says which identity the caller means
  // to trust, and the peer refuses when it is not the host's.
  auto trusted = rdp_trust_device(api_base(), BearerToken("tok"), "viewer_9", host->id, host->pq_identity_pubkey_hash,
                                  permissions);
  ASSERT_TRUE(trusted.has_value()) << trusted.error().message();
  auto grant = peer_.next_request();
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(grant->at("method"), "POST");
  EXPECT_EQ(grant->at("url"), "/v1/rdp/devices/" + host->id + "/trust");
  // Compares the complete body, so a member added to or dropped from the grant is noticed.
  EXPECT_EQ(request_body(*grant), (json{{"viewer_device_id", "viewer_9"},
                                        {"expected_pubkey_hash", host->pq_identity_pubkey_hash},
                                        {"permissions", permissions}}));

  auto revoked = rdp_untrust_device(api_base(), BearerToken("tok"), "viewer_9", host->id);
  ASSERT_TRUE(revoked.has_value()) << revoked.error().message();
  auto revoke = peer_.next_request();
  ASSERT_TRUE(revoke.has_value());
  EXPECT_EQ(revoke->at("method"), "DELETE");
  // Grant and revocation share one path and differ by method. The host is named in the path, the
  // viewer in the body, even for DELETE.
  EXPECT_EQ(revoke->at("url"), "/v1/rdp/devices/" + host->id + "/trust");
  EXPECT_EQ(request_body(*revoke).at("viewer_device_id"), "viewer_9");
  // Revoking what is not granted is no failure.
  EXPECT_TRUE(rdp_untrust_device(api_base(), BearerToken("tok"), "viewer_9", host->id).has_value());

  // The service's refusals carry its code and the hint kept for it.
  struct Case {
    // Holds a finished result: the calls run while the table is being built, in row order, and the
    // loop below just examines them.
    std::expected<void, RdpError> result;
    json page;
  };
  // The arguments are all well formed, so they pass the local checks and the refusal is the
  // service's. 64 times f is a valid hash but not this host's, and dev_404 is a valid id that
  // nobody registered. PUBKEY_MISMATCH has no hint of its own here and shows the general one.
  const Case cases[] = {
      {rdp_trust_device(api_base(), BearerToken("tok"), "viewer_9", host->id, std::string(64, 'f'), nullptr),
       {{"code", "PUBKEY_MISMATCH"},
        {"hint", "Retry. If the problem persists, contact your admin or support."},
        {"message", "api error (PUBKEY_MISMATCH): the host identity has changed"}}},
      {rdp_trust_device(api_base(), BearerToken("tok"), "viewer_9", "dev_404", kHostHash, nullptr),
       {{"code", "NOT_FOUND"},
        {"hint", "The host is no longer available. Return to the device picker and pick a different host."},
        {"message", "api error (NOT_FOUND): no such host device"}}},
      {rdp_untrust_device(api_base(), BearerToken("expired"), "viewer_9", host->id),
       {{"code", "UNAUTHORIZED"},
        {"hint", "Your session expired. Sign in again."},
        {"message", "api error (UNAUTHORIZED): a valid bearer token is required"}}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().to_json(), c.page);
  }
}

TEST_F(DeviceCommands, WithoutTheServiceEveryCallIsANetworkError) {
  // The fixture has already started the application against the peer, so it is stopped before
  // being started with another base.
  stop();
  // Port 1 on the loopback address: nothing listens there.
  start("http://127.0.0.1:1");
  const std::vector<std::expected<void, RdpError>> results = [&] {
    std::vector<std::expected<void, RdpError>> out;
    // The commands return different value types. Dropping the value and keeping the error lets
    // their results share one vector.
    auto to_void = [](auto&& r) -> std::expected<void, RdpError> {
      if (!r) return std::unexpected(r.error());
      return {};
    };
    // Registration still makes the identity locally; what fails is the request that follows.
    out.push_back(to_void(rdp_register_self(app(), api_base(), "Mac", BearerToken("t"))));
    out.push_back(to_void(rdp_list_devices(api_base(), BearerToken("t"))));
    // Trust and untrust return void already and need no conversion. Their arguments are valid, so
    // the calls get past the checks and fail on the connection.
    out.push_back(rdp_trust_device(api_base(), BearerToken("t"), "v", "h", kHostHash, nullptr));
    out.push_back(rdp_untrust_device(api_base(), BearerToken("t"), "v", "h"));
    return out;
  }();
  for (const auto& result : results) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "network_error");
    // Searching backwards from position 0 can match just at the start, so this tests the prefix.
    // The rest of the message depends on how the connection failed and is left open.
    EXPECT_EQ(result.error().message().rfind("network error: ", 0), 0u) << result.error().message();
  }
  // The identity view needs no service.
  EXPECT_TRUE(rdp_get_local_identity(app()).has_value());
}

}  // namespace
}  // namespace kelpforge_app_lib::rdp::commands
