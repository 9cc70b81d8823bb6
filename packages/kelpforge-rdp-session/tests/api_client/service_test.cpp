// The client against the Node peer playing the service: what each operation sends and what
// it makes of the service's answers.

#include "api_client/api_client_support.hpp"
#include "kelpforge_rdp_session/api_client/wire_bundle.hpp"
#include "kelpforge_rdp_session/identity/bundle_hash_hex.hpp"

namespace kelpforge_rdp_session::api_client::testing {
namespace {

using api::SessionError;
using nlohmann::json;

// nlohmann::json keeps object members sorted by key, so this object is sent with audio_codec first
// and video_codecs last, whatever the order written here.
const json kCapabilities = json::parse(
    R"({"video_codecs":["H264"],"audio_codec":"opus","max_resolution":"1920x1080","max_fps":60,"can_run_agent":true})");

// A gtest ASSERT cannot be used in a function that returns a value, so a failed hash is recorded
// by EXPECT and the test goes on with an empty string.
std::string hash_of(const kelpforge_rdp_crypto::identity::bundle::IdentityBundle& bundle) {
  auto hash = identity::pubkey_hash_hex(bundle);
  EXPECT_TRUE(hash);
  return hash.value_or("");
}

// Holds the four members a DeviceInfo requires, plus is_active, because an absent is_active would
// be read as false.
json device_record(std::string id, std::string hash, bool active = true) {
  return {{"id", std::move(id)},           {"device_name", "Mac"}, {"os_family", "macos"},
          {"pq_identity_pubkey_hash", hash}, {"is_active", active}};
}

using ApiClientService = ServicePeerTest;

TEST_F(ApiClientService, RegistrationSendsTheBodyAndBuildsTheRecordFromRequestAndAnswer) {
  const auto bundle = small_bundle();
  const std::string hash = hash_of(bundle);
  auto api = client("tok-1");
  // The bundle's own hash doubles as the device identifier, which lets the test compare the sent
  // device_identifier and the returned pq_identity_pubkey_hash with one value.
  auto device = api.register_device(hash, "Work Mac", "macos", "macOS", "1.0.0", kCapabilities, bundle);
  ASSERT_TRUE(device) << device.error().message();

  const json request = only_request();
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["url"], "/v1/rdp/devices");
  EXPECT_EQ(kf_test::header_of(request, "Authorization"), "Bearer tok-1");
  EXPECT_EQ(kf_test::header_of(request, "User-Agent"), "kelpforge-rdp-session/0.1.0");
  EXPECT_EQ(kf_test::header_of(request, "Content-Type"), "application/json");
  // An Expect header would ask for an interim answer before the body is sent, adding a wait to a
  // body that carries two long public keys.
  EXPECT_EQ(kf_test::header_of(request, "Expect"), std::nullopt);
  // Compared as text, not as parsed JSON, so the order of the members is checked as well. The
  // outer members keep the order of the request, while those of capabilities come sorted by key.
  EXPECT_EQ(request["body"].get<std::string>(),
            R"({"device_identifier":")" + hash +
                R"(","device_name":"Work Mac","os_family":"macos","os_version":"macOS","app_version":"1.0.0",)"
                R"("capabilities":{"audio_codec":"opus","can_run_agent":true,"max_fps":60,"max_resolution":"1920x1080",)"
                R"("video_codecs":["H264"]},"pq_kem_alg_id":"X25519+ML-KEM-768","pq_sig_alg_id":"Ed25519+ML-DSA-65",)"
                R"("pq_identity_bundle":)" +
                WireBundle::from_bundle(bundle).to_json() + "}");

  // The id comes from the service's answer; the name, system and versions below repeat the
  // arguments of the call.
  EXPECT_EQ(device->id, "dev_1");
  EXPECT_EQ(device->device_name, "Work Mac");
  EXPECT_EQ(device->os_family, "macos");
  EXPECT_EQ(device->os_version, "macOS");
  EXPECT_EQ(device->app_version, "1.0.0");
  // The register call is given no user or organisation, so the record leaves them empty. The list
  // further down does show a user_id.
  EXPECT_FALSE(device->user_id);
  EXPECT_FALSE(device->org_id);
  EXPECT_TRUE(device->capabilities.is_null());  // not the object that was sent
  EXPECT_EQ(device->pq_identity_pubkey_hash, hash);
  // ASSERT is needed before the dereference on the next line. The value is compared below with the
  // time the service lists for the same device.
  ASSERT_TRUE(device->last_seen_at);
  EXPECT_FALSE(device->last_seen_at->empty());
  EXPECT_TRUE(device->is_active);

  // The service keeps what was sent; the list shows it with the service's own members.
  auto listed = client("tok-1").list_devices(std::nullopt, true);
  ASSERT_TRUE(listed) << listed.error().message();
  // The size is asserted first because the lines below index element 0.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "dev_1");
  EXPECT_EQ((*listed)[0].user_id, "user_1");
  EXPECT_EQ((*listed)[0].capabilities, kCapabilities);
  EXPECT_EQ((*listed)[0].last_seen_at, device->last_seen_at);

  // The same identifier registers again under the same id.
  auto again = client("tok-1").register_device(hash, "Renamed", "macos", "macOS", "1.0.0", kCapabilities, bundle);
  // The name differs from the first call but the identifier does not, and the unchanged id shows
  // that the identifier decides.
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->id, "dev_1");
}

TEST_F(ApiClientService, RegistrationWithEmptyVersionsAndNoRegistrationTime) {
  // The scripted answer replaces the peer's usual one and holds device_id alone, so the record
  // must cope without a registration time.
  ASSERT_TRUE(peer().script(json::array({{{"status", 201}, {"json", {{"success", true}, {"data", {{"device_id", "d9"}}}}}}})));
  const auto bundle = small_bundle();
  auto device = client().register_device(hash_of(bundle), "Mac", "macos", "", "", json::object(), bundle);
  ASSERT_TRUE(device) << device.error().message();
  EXPECT_EQ(device->id, "d9");
  // An empty version argument becomes an absent value in the returned record, although the request
  // carries it as "". The two forms differ on purpose of the check: one is what was sent, the
  // other what the caller gets.
  EXPECT_FALSE(device->os_version);
  EXPECT_FALSE(device->app_version);
  EXPECT_FALSE(device->last_seen_at);
  const json body = json::parse(only_request()["body"].get<std::string>());
  EXPECT_EQ(body["os_version"], "");  // still sent, as an empty text
  EXPECT_EQ(body["app_version"], "");
  // For a bundle made without that signature the member is left out altogether, not sent as null.
  EXPECT_FALSE(body["pq_identity_bundle"].contains("signature_by_previous"));
}

TEST_F(ApiClientService, RegistrationReachesTheServiceEvenWhenTheBundleCannotBeHashed) {
  auto bundle = small_bundle();
  // small_bundle starts with a key of 32 + 1184 = 1216 bytes; 17000 replaces it after create, so
  // the size is met first when the bundle gets hashed.
  bundle.public_key_kem.assign(17000, 7);  // over the canonical encoding's cap
  // The identifier is a fixed text of 64 characters because hash_of would fail for this bundle.
  auto device = client().register_device(std::string(64, 'a'), "Mac", "macos", "macOS", "1.0.0", kCapabilities, bundle);
  // The error arises after the request has gone out, as the next line shows. A caller that gets it
  // must not conclude that the service has registered nothing.
  EXPECT_EQ(api_text(device), "hash bundle: identity error: hash: serialization failure");
  EXPECT_EQ(only_request()["url"], "/v1/rdp/devices");
}

TEST_F(ApiClientService, ListQueryIsBuiltInOrderWithEncodedValues) {
  struct Case {
    std::optional<std::string_view> os_family;
    std::optional<bool> is_active;
    std::string want_url;
  };
  // is_active comes first in the query although os_family is the first argument. A value is
  // encoded byte by byte: the space gives %20 and not a plus sign, the two bytes of the accented
  // letter give %C3%A9, and & and = give %26 and %3D, so they cannot start a parameter of their
  // own. With neither filter the question mark is dropped too.
  const Case cases[] = {
      {std::nullopt, true, "/v1/rdp/devices?is_active=true"},
      {"mac os", true, "/v1/rdp/devices?is_active=true&os_family=mac%20os"},
      {"macos", false, "/v1/rdp/devices?is_active=false&os_family=macos"},
      {"\xC3\xA9&x=1", std::nullopt, "/v1/rdp/devices?os_family=%C3%A9%26x%3D1"},
      {std::nullopt, std::nullopt, "/v1/rdp/devices"},
  };
  for (const Case& c : cases) {
    auto listed = client().list_devices(c.os_family, c.is_active);
    ASSERT_TRUE(listed) << c.want_url << ": " << listed.error().message();
    const json request = only_request();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["url"], c.want_url);
    // A GET has no body, and so it declares no content type either.
    EXPECT_EQ(request["body"], "");
    EXPECT_EQ(kf_test::header_of(request, "Content-Type"), std::nullopt);
    EXPECT_EQ(kf_test::header_of(request, "User-Agent"), "kelpforge-rdp-session/0.1.0");
  }
}

TEST_F(ApiClientService, ListKeepsTheServicesOrderAndFiltersOnTheServiceSide) {
  // The ids are seeded out of alphabetical order, and the inactive z sits between active ones. The
  // result c, a, b therefore shows both that z is gone and that nothing was sorted.
  ASSERT_TRUE(peer().seed(json::array({device_record("c", std::string(64, 'c')), device_record("a", std::string(64, 'a')),
                                       device_record("z", std::string(64, 'e'), false), device_record("b", std::string(64, 'b'))})));
  auto active = client().list_devices(std::nullopt, true);
  ASSERT_TRUE(active) << active.error().message();
  std::vector<std::string> ids;
  for (const auto& d : *active) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));

  // Resetting the peer removes the seeded devices. An empty list is a success with no elements,
  // not an error.
  ASSERT_TRUE(peer().reset());
  auto none = client().list_devices(std::nullopt, true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(ApiClientService, TrustAndUntrustSendTheHostInThePathAndTheViewerInTheBody) {
  const std::string host_hash(64, 'd');
  ASSERT_TRUE(peer().seed(json::array({device_record("host-1", host_hash), device_record("viewer_1", std::string(64, 'e'))})));
  // Empties the peer's record so that only_request below counts the trust call alone.
  peer().drain_requests(std::chrono::milliseconds(0));

  // The braces make a JSON object, since each inner pair starts with a string. It is sent sorted
  // by key, so control comes before view in the expected body.
  ASSERT_TRUE(client().trust_device("host-1", "viewer_1", host_hash, json{{"view", true}, {"control", false}}));
  json request = only_request();
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["url"], "/v1/rdp/devices/host-1/trust");
  EXPECT_EQ(request["body"], R"({"viewer_device_id":"viewer_1","expected_pubkey_hash":")" + host_hash +
                                 R"(","permissions":{"control":false,"view":true}})");
  EXPECT_EQ(kf_test::header_of(request, "Content-Type"), "application/json");

  ASSERT_TRUE(client().trust_device("host-1", "viewer_1", host_hash, nullptr));
  EXPECT_EQ(json::parse(only_request()["body"].get<std::string>())["permissions"], nullptr);

  // The host goes into the path and the viewer into the body, as with trust. The method alone
  // tells the two operations apart at the same URL, so this DELETE has a body and a content type.
  ASSERT_TRUE(client().untrust_device("host-1", "viewer_1"));
  request = only_request();
  EXPECT_EQ(request["method"], "DELETE");
  EXPECT_EQ(request["url"], "/v1/rdp/devices/host-1/trust");
  EXPECT_EQ(request["body"], R"({"viewer_device_id":"viewer_1"})");
  EXPECT_EQ(kf_test::header_of(request, "Content-Type"), "application/json");
}

TEST_F(ApiClientService, ServiceErrorsArriveWithTheirCodeAndMessage) {
  ASSERT_TRUE(peer().seed(json::array({device_record("host-1", std::string(64, 'd'))})));
  // The hash is the one seeded for host-1, so the unknown host id is what the service objects to.
  auto unknown = client().trust_device("host-2", "viewer_1", std::string(64, 'd'), json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), SessionError(SessionError::ApiCoded{"NOT_FOUND", "no such host device"}))
      << unknown.error().message();

  // Now the host exists and the hash is the part that differs: 64 times f against the seeded 64
  // times d.
  auto mismatch = client().trust_device("host-1", "viewer_1", std::string(64, 'f'), json::object());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "api error (PUBKEY_MISMATCH): the host identity has changed");

  // An empty token is sent as "Bearer " and nothing more; the service refuses it.
  auto anonymous = client("").list_devices(std::nullopt, true);
  ASSERT_FALSE(anonymous);
  // A coded error reads "api error (CODE): message", while the uncoded ones seen through api_text
  // start with "api: ".
  EXPECT_EQ(anonymous.error().message(), "api error (UNAUTHORIZED): a valid bearer token is required");
}

TEST_F(ApiClientService, SessionEndLeavesOutOptionalValuesWithoutOne) {
  // Absent values leave no member behind, not even null, so the body shrinks to the reason.
  ASSERT_TRUE(client().session_end("s-1", "user closed", std::nullopt, std::nullopt, std::nullopt));
  json request = only_request();
  EXPECT_EQ(request["method"], "DELETE");
  EXPECT_EQ(request["url"], "/v1/rdp/sessions/s-1");
  EXPECT_EQ(request["body"], R"({"end_reason":"user closed"})");

  // 18446744073709551615 is the largest unsigned 64-bit value, 2^64 - 1. It would not survive a
  // signed integer or a double on the way, so the digits in the body show that the counter stays
  // unsigned throughout.
  ASSERT_TRUE(client().session_end("s_2", "r", "relay", 1, 18446744073709551615ull));
  EXPECT_EQ(only_request()["body"],
            R"({"end_reason":"r","ice_connection_type":"relay","total_bytes_in":1,"total_bytes_out":18446744073709551615})");
}

TEST_F(ApiClientService, EnvelopeWithoutDataFailsAlsoWhereTheDataIsDropped) {
  const json no_data = {{"json", {{"success", true}, {"data", nullptr}}}};
  // One scripted answer for each of the three calls below, which use them up in turn.
  ASSERT_TRUE(peer().script(json::array({no_data, no_data, no_data})));
  // These operations return no data to the caller, yet they share the envelope rule: success=true
  // with a null data is refused like a missing one.
  EXPECT_EQ(api_text(client().trust_device("h", "v", std::string(64, 'a'), nullptr)), "api: success=true but no data field");
  EXPECT_EQ(api_text(client().untrust_device("h", "v")), "api: success=true but no data field");
  EXPECT_EQ(api_text(client().session_end("s", "r", std::nullopt, std::nullopt, std::nullopt)),
            "api: success=true but no data field");
}

TEST_F(ApiClientService, OnlyASuccessfulEnvelopeIsSuccessWhereTheDataIsDropped) {
  // Trust, untrust and session end read no data, so a 2xx answer that is any JSON but a
  // proper envelope must not pass for the service having done the work.
  struct Case {
    json answer;
    std::string want;
  };
  // In the first two cases the service did report a failure, but its error object is incomplete or
  // a mere string, so the answer is a decoding error and not a coded one. An empty array, an empty
  // object and a stray "ok" contain no success flag and must not count as one.
  const Case cases[] = {
      {{{"json", {{"success", false}, {"error", {{"code", "DENIED"}}}}}}, "api: decode missing field `message`"},
      {{{"json", {{"success", false}, {"error", "denied"}}}}, "api: decode invalid type: string \"denied\", expected struct EnvelopeError"},
      {{{"status", 201}, {"json", json::array()}}, "api: decode invalid type: sequence, expected struct Envelope"},
      {{{"json", json::object()}}, "api: decode missing field `success`"},
      {{{"json", {{"success", "yes"}, {"data", 1}}}}, "api: decode invalid type: string \"yes\", expected a boolean"},
      {{{"json", {{"ok", true}}}}, "api: decode missing field `success`"},
  };
  for (const Case& c : cases) {
    // The same answer is queued three times because each of the three operations consumes one.
    ASSERT_TRUE(peer().script(json::array({c.answer, c.answer, c.answer})));
    EXPECT_EQ(api_text(client().trust_device("h", "v", std::string(64, 'a'), nullptr)), c.want) << c.answer.dump();
    EXPECT_EQ(api_text(client().untrust_device("h", "v")), c.want) << c.answer.dump();
    EXPECT_EQ(api_text(client().session_end("s", "r", std::nullopt, std::nullopt, std::nullopt)), c.want)
        << c.answer.dump();
    // Discards the three requests so that they do not pile up in the peer over the cases.
    peer().drain_requests(std::chrono::milliseconds(0));
  }
  // A failed envelope with its error is the service's coded error, as everywhere.
  const json refused = {{"json", {{"success", false}, {"error", {{"code", "FORBIDDEN"}, {"message", "no"}}}}}};
  ASSERT_TRUE(peer().script(json::array({refused})));
  auto coded = client().untrust_device("h", "v");
  ASSERT_FALSE(coded);
  EXPECT_EQ(coded.error().message(), "api error (FORBIDDEN): no");
  // And a successful one with any data at all is success.
  ASSERT_TRUE(peer().script(json::array({{{"json", {{"success", true}, {"data", json::array()}}}}})));
  // An empty array is enough: data has to be present and not null, but its shape does not matter
  // here.
  EXPECT_TRUE(client().untrust_device("h", "v"));
}

// 204 is a common answer to a DELETE, but without an envelope nothing confirms the work, so the
// caller gets an error even though the status reports success.
TEST_F(ApiClientService, EmptyNoContentAnswerIsADecodingFailure) {
  ASSERT_TRUE(peer().script(json::array({{{"status", 204}, {"body", ""}}})));
  const std::string text = api_text(client().untrust_device("h", "v"));
  EXPECT_TRUE(text.starts_with("api: decode syntax error")) << text;
  EXPECT_NE(text.find("end of input"), std::string::npos) << text;
}

TEST_F(ApiClientService, PathIdsAreInsertedAsTheyAreAndOnlyWhenTheyAreIds) {
  // 128 characters is the upper limit of an id; the list below has 129 for the first length beyond
  // it.
  const std::string longest(128, 'x');
  ASSERT_TRUE(peer().script(json::array({{{"json", {{"success", true}, {"data", json::object()}}}}})));
  ASSERT_TRUE(client().session_end(longest, "r", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(only_request()["url"], "/v1/rdp/sessions/" + longest);

  // Each id breaks the rule in one way: empty, too long, a dot segment, or a character that would
  // change how the URL is split. "a%2F" shows that text encoded beforehand is not accepted either,
  // and the accented letter that bytes above ASCII are refused, not encoded as they are in the
  // query.
  for (const std::string& id : {std::string(""), std::string(129, 'x'), std::string(".."), std::string("a/b"),
                               std::string("a?b=1"), std::string("a#b"), std::string("a%2F"), std::string("\xC3\xA9")}) {
    // The text shows the path pattern with {} in place of the id, so the refused value is not
    // repeated. The base URL is missing too, unlike in the failures of a request that was tried.
    EXPECT_EQ(api_text(client().trust_device(id, "v", std::string(64, 'a'), nullptr)),
              "POST /v1/rdp/devices/{}/trust: invalid id in path (allowed: [A-Za-z0-9_-]{1,128})");
    EXPECT_EQ(api_text(client().untrust_device(id, "v")),
              "DELETE /v1/rdp/devices/{}/trust: invalid id in path (allowed: [A-Za-z0-9_-]{1,128})");
    EXPECT_EQ(api_text(client().session_end(id, "r", std::nullopt, std::nullopt, std::nullopt)),
              "DELETE /v1/rdp/sessions/{}: invalid id in path (allowed: [A-Za-z0-9_-]{1,128})");
  }
  // The check comes before sending: 24 refused calls leave no request at the peer.
  EXPECT_TRUE(peer().drain_requests().empty());
}

TEST_F(ApiClientService, BaseUrlLosesItsTrailingSlashes) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {{"https://api.example//", "https://api.example"}, {"https://api.example", "https://api.example"},
                        {"///", ""}, {"", ""}, {"http://h/x/", "http://h/x"}};
  for (const Case& c : cases) EXPECT_EQ(ApiClient(c.in, BearerToken("t")).base_url(), c.want) << c.in;

  // Operation paths start with a slash of their own. Had the base kept its two, the peer would see
  // three slashes before v1.
  ApiClient api(peer().base_url() + "//", BearerToken("tok-1"));
  ASSERT_TRUE(api.list_devices(std::nullopt, true));
  EXPECT_EQ(only_request()["url"], "/v1/rdp/devices?is_active=true");
}

TEST_F(ApiClientService, SendFailuresNameThePathOrTheFullUrl) {
  // An empty base leaves a bare path, which the HTTP client refuses before connecting.
  const std::string post =
      api_text(ApiClient("", BearerToken("t")).trust_device("h", "v", std::string(64, 'a'), nullptr));
  // The check stops after the colon and space because the rest is the HTTP client's wording, which
  // may differ between systems.
  EXPECT_TRUE(post.starts_with("POST /v1/rdp/devices/h/trust: ")) << post;
  const std::string del =
      api_text(ApiClient("/", BearerToken("t")).session_end("s", "r", std::nullopt, std::nullopt, std::nullopt));
  // The base "/" is trimmed to an empty one, so the failure shows the bare path just as with "".
  EXPECT_TRUE(del.starts_with("DELETE /v1/rdp/sessions/s: ")) << del;
  // A scheme the client does not speak still yields the complete URL, with the query already built
  // and encoded.
  const std::string get = api_text(ApiClient("ftp://127.0.0.1:1", BearerToken("t")).list_devices("x y", true));
  EXPECT_TRUE(get.starts_with("GET ftp://127.0.0.1:1/v1/rdp/devices?is_active=true&os_family=x%20y: ")) << get;

  // Nobody listens on a port that was just released.
  std::string closed_base;
  {
    // A real peer is started to obtain a port that was free. Its address is copied out before the
    // block ends, and the peer's destruction then releases the port.
    kf_test::ApiPeer gone;
    ASSERT_TRUE(gone.ok());
    closed_base = gone.base_url();
  }
  const std::string refused = api_text(ApiClient(closed_base, BearerToken("t")).list_devices(std::nullopt, true));
  EXPECT_TRUE(refused.starts_with("GET " + closed_base + "/v1/rdp/devices?is_active=true: ")) << refused;
}

TEST_F(ApiClientService, TokenThatWouldBreakTheHeaderIsRefusedWithoutSending) {
  // The cases are CR LF, a lone LF, NUL and DEL. The third passes its length because the
  // constructor from a plain literal would stop at the NUL: six letters, the NUL and b make 8.
  for (const std::string& token : {std::string("s3cret\r\nX-Injected: 1"), std::string("s3cret\n"),
                                  std::string("s3cret\0b", 8), std::string("s3cret\x7f")}) {
    const std::string text =
        api_text(ApiClient(peer().base_url(), BearerToken(token)).list_devices(std::nullopt, true));
    // The whole text is compared: it names the request and the reason but not the token, so the
    // failure can be logged without giving the secret away.
    EXPECT_EQ(text, "GET " + peer().base_url() + "/v1/rdp/devices?is_active=true: the bearer token is not a valid header value");
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
  }
  EXPECT_TRUE(peer().drain_requests().empty());
  // A tab and bytes above ASCII are fine in a header value.
  auto tabbed = ApiClient(peer().base_url(), BearerToken("tok\tx\xC3\xA9")).list_devices(std::nullopt, true);
  ASSERT_TRUE(tabbed) << tabbed.error().message();
}

TEST_F(ApiClientService, ClientsOnManyThreadsAtOnce) {
  ASSERT_TRUE(peer().seed(json::array({device_record("a", std::string(64, 'a'))})));
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // -1 marks a thread that stored nothing and -2 a failed call; otherwise the slot holds the
  // number of devices. Three outcomes can thus be told apart in the one comparison at the end.
  std::vector<int> found(kThreads, -1);
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run. The rest
    // is captured by reference, which holds because the threads are joined before those variables
    // go away.
    threads.emplace_back([&, i] {
      ApiClient api(peer().base_url(), BearerToken("tok-" + std::to_string(i)));
      auto listed = api.list_devices(std::nullopt, true);
      // Each thread writes to its own element and the vector is not resized meanwhile, so no lock
      // is needed.
      found[static_cast<std::size_t>(i)] = listed ? static_cast<int>(listed->size()) : -2;
    });
  }
  // Joining comes first: it makes the writes of the threads visible here and lets found be read
  // without a race.
  for (auto& t : threads) t.join();
  EXPECT_EQ(found, std::vector<int>(kThreads, 1));
  // Eight requests for eight threads: none was lost, and none was sent twice.
  EXPECT_EQ(peer().drain_requests().size(), static_cast<std::size_t>(kThreads));
}

// The client holds the token as the one secret type of a bearer token, which wipes itself:
// a plain string cannot be handed in, and the caller's token is taken over, not copied.
static_assert(!std::is_constructible_v<ApiClient, std::string_view, std::string>);
// A literal is refused as well, so a caller has to write BearerToken at the call.
static_assert(!std::is_constructible_v<ApiClient, std::string_view, const char*>);
// The counterpart to the two refusals: without it they would also hold if the constructor had
// changed its parameters altogether.
static_assert(std::is_constructible_v<ApiClient, std::string_view, BearerToken>);

TEST_F(ApiClientService, TheTokenIsTakenOverAndSentAsTheBearerHeader) {
  BearerToken token("tok-taken-over");
  ApiClient api(peer().base_url(), std::move(token));
  // An emptied source is what tells a move from a copy here, since both would let the requests
  // below succeed.
  EXPECT_TRUE(token.empty()) << "the caller's token was copied, not taken over";  // NOLINT(bugprone-use-after-move)
  ASSERT_TRUE(api.list_devices(std::nullopt, true));
  ASSERT_TRUE(api.list_devices("macos", std::nullopt));  // every request of the client carries it
  auto requests = peer().drain_requests();
  // Two calls on one client make two requests, and the loop below finds the token in both, so the
  // first call does not use it up.
  ASSERT_EQ(requests.size(), 2u);
  for (const json& request : requests) EXPECT_EQ(kf_test::header_of(request, "Authorization"), "Bearer tok-taken-over");
}

}  // namespace
}  // namespace kelpforge_rdp_session::api_client::testing
