// The session registry and the session commands: end reports, local ends, the fixed start
// failures and the argument records.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/app_fixture.hpp"
#include "kelpforge_rdp_session/api_client/api_client.hpp"
#include "rdp/session_commands.hpp"
#include "kf_test/api_peer.hpp"
#include "kf_test/scoped_env.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

using kf_core::token::BearerToken;
using kelpforge_rdp_session::api::SessionError;

// The adjacent literals join into one string, compared whole. The viewer start must give exactly
// this text, and the host start this text plus one more sentence, so an edit here changes what
// both are held to.
constexpr std::string_view kViewerText =
    "session error: rdp transport not yet available \u2014 waiting on kelpforge-rdp-transport QUIC UDP loop (M2 "
    "follow-up).";

// What the platform received: one entry per end report.
struct Report {
  std::string token;
  std::string session_id;
  std::string reason;
};

// Stands in for the platform's end-report call. Callbacks made by reporter() keep a pointer to the
// log, so the log has to outlive them; the mutex lets a callback on another thread write while a
// test reads.
class ReportLog {
 public:
  // Answers every report with result.
  SessionEndReport reporter(std::expected<void, SessionError> result = {}) {
    // The canned result is copied into each callback while the entries go to the shared log. One
    // test can therefore use a refusing and an accepting reporter and still count both reports in
    // one place.
    return [this, result](const BearerToken& token, std::string_view id, std::string_view reason) {
      std::scoped_lock lock(mutex_);
      // Id and reason arrive as views that may not outlive the call, so the entry stores its own
      // strings.
      reports_.push_back({std::string(token.expose()), std::string(id), std::string(reason)});
      return result;
    };
  }
  // Gives back a copy taken under the lock, so a test can index into it without holding the mutex.
  // Entries added later do not show up in a copy taken earlier.
  std::vector<Report> reports() const {
    std::scoped_lock lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

// The registry owns and destroys its handles, so a handle writes what happened to it into
// variables of the test, which can still be read once it is gone. Those variables must be declared
// before the registry: a registry destroyed with handles left in it still runs their destructors.
class RecordingHandle final : public SessionHandle {
 public:
  RecordingHandle(std::vector<std::string>& ended, std::atomic<int>& destroyed)
      : ended_(ended), destroyed_(destroyed) {}
  // The count is atomic because a handle can die on whichever thread removed it, as in the racing
  // removals below.
  ~RecordingHandle() override { ++destroyed_; }
  void end(std::string_view reason) override { ended_.emplace_back(reason); }

 private:
  std::vector<std::string>& ended_;
  std::atomic<int>& destroyed_;
};

// Flattens a result to one string, so that a table row can state success and failure in the same
// column.
std::string result_text(const std::expected<void, RdpError>& result) {
  return result ? std::string("ok") : result.error().message();
}

// The third row breaks the limits of token, id and reason at once and must get the token's
// message, which pins the token check as the first. Each later row breaks a single rule.
TEST(RdpEndSession, ChecksRunInOrderBeforeAnythingIsSent) {
  struct Case {
    std::string token;
    std::string session_id;
    std::string reason;
    std::string want;
  };
  // The first row sits exactly on the three limits (8192, 128 and 1024 bytes) and passes; one byte
  // more of any of them is refused further down. The token has only an upper limit, so an empty
  // one passes too.
  const Case cases[] = {
      {std::string(8192, 't'), std::string(128, 's'), std::string(1024, 'r'), "ok"},
      {"", "s1", "", "ok"},
      {std::string(8193, 't'), "bad.id", std::string(2000, 'r'),
       "session error: auth_token exceeds max length (8193 > 8192)"},
      {"t", std::string(129, 's'), "", "session error: invalid session_id: len=129"},
      {"t", "a.b", "", "session error: invalid session_id: len=3"},
      {"t", "", "", "session error: invalid session_id: len=0"},
      {"t", "s1", std::string(1025, 'r'), "session error: end_reason exceeds max length (1025 > 1024)"},
  };
  for (const auto& c : cases) {
    // A fresh log and registry for each row, so the report count at the end of the loop belongs to
    // that row alone.
    ReportLog log;
    SessionRegistry registry;
    auto result = end_session(&registry, BearerToken(c.token), c.session_id, c.reason, log.reporter());
    EXPECT_EQ(result_text(result), c.want) << c.session_id;
    if (!result) {
      EXPECT_EQ(result.error().code(), "session_error");
    }
    // A refused argument must leave the log empty: the checks come before the reporter is called.
    // An accepted call reports exactly once.
    EXPECT_EQ(log.reports().size(), result ? 1u : 0u);
  }
}

// The registry is empty here, so there is no handle to end; the report must still go out, with
// token and id unchanged and only the reason cleaned.
TEST(RdpEndSession, ReportsTheCleanedReasonWithoutARegisteredSession) {
  struct Case {
    std::string reason;
    std::string sent;
  };
  // A reason with nothing visible left falls back to the default text. A newline is dropped, not
  // turned into a space. 300 characters are below the 1024-byte limit, so they are cut to 256
  // instead of refused.
  const Case cases[] = {
      {"user closed", "user closed"},
      {"", "Kelpforge remote window"},
      {"\x01\u200B \u202E\t", "Kelpforge remote window"},
      {"bye\nnow", "byenow"},
      {std::string(300, 'r'), std::string(256, 'r')},
  };
  for (const auto& c : cases) {
    ReportLog log;
    SessionRegistry registry;
    ASSERT_TRUE(end_session(&registry, BearerToken("tok"), "sess-1", c.reason, log.reporter()).has_value());
    const auto reports = log.reports();
    // Has to be an ASSERT: the lines below index entry 0, which does not exist if no report was
    // made.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].token, "tok");
    EXPECT_EQ(reports[0].session_id, "sess-1");
    EXPECT_EQ(reports[0].reason, c.sent);
  }
}

// A null registry means there is nothing local to end; the report is sent all the same.
TEST(RdpEndSession, AbsentRegistryStillReports) {
  ReportLog log;
  EXPECT_TRUE(end_session(nullptr, BearerToken("tok"), "s1", "done", log.reporter()).has_value());
  EXPECT_EQ(log.reports().size(), 1u);
}

// An Api failure becomes network_error with its text kept behind a prefix. An ApiCoded failure
// keeps the service's own code, both as the code and inside the message. NotAuthorized has no
// detail to carry and maps to fixed texts.
TEST(RdpEndSession, ServiceFailuresBecomeThePagesErrors) {
  struct Case {
    SessionError error;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {SessionError::Api{"send DELETE /v1/rdp/sessions/s1: connection refused"}, "network_error",
       "network error: send DELETE /v1/rdp/sessions/s1: connection refused"},
      {SessionError::ApiCoded{"NOT_FOUND", "no such session"}, "NOT_FOUND", "api error (NOT_FOUND): no such session"},
      {SessionError::NotAuthorized{}, "permission_denied", "permission denied"},
  };
  for (const auto& c : cases) {
    ReportLog log;
    auto result = end_session(nullptr, BearerToken("tok"), "s1", "r", log.reporter(std::unexpected(c.error)));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), c.code);
    EXPECT_EQ(result.error().message(), c.message);
  }
}

// Follows one id through two ends. The first removes the handle, ends it and destroys it even
// though the report then fails; the second has only the report left to do.
TEST(RdpEndSession, EndsARegisteredSessionOnceThenReports) {
  std::vector<std::string> ended;
  std::atomic<int> destroyed = 0;
  SessionRegistry registry;
  ASSERT_TRUE(registry.insert("s1", std::make_unique<RecordingHandle>(ended, destroyed)));
  ASSERT_TRUE(registry.insert("s2", std::make_unique<RecordingHandle>(ended, destroyed)));
  ReportLog log;

  // The service refuses: the handle stays ended and removed all the same.
  auto result = end_session(&registry, BearerToken("tok"), "s1", "bye\u200B",
                            log.reporter(std::unexpected(SessionError::Api{"status 500"})));
  ASSERT_FALSE(result.has_value());
  // The handle gets the cleaned reason, just as the service does: the zero-width space after "bye"
  // is gone.
  EXPECT_EQ(ended, std::vector<std::string>{"bye"});
  EXPECT_EQ(destroyed.load(), 1);

  // A second end of the same id finds no handle and still reports.
  EXPECT_TRUE(end_session(&registry, BearerToken("tok"), "s1", "again", log.reporter()).has_value());
  // "again" was never passed to a handle, so the list still holds only "bye".
  EXPECT_EQ(ended.size(), 1u);
  EXPECT_EQ(log.reports().size(), 2u);
  EXPECT_FALSE(registry.empty());  // s2 untouched
  // Ids match byte for byte.
  EXPECT_EQ(registry.remove("S2"), nullptr);
  // The failed lookup of "S2" above must not have disturbed "s2", which is still there to be
  // handed out.
  EXPECT_NE(registry.remove("s2"), nullptr);
  EXPECT_TRUE(registry.empty());
}

// Covers the two halves of single ownership: a second insert under a taken id is refused and
// leaves the first handle in place, and a removal gives the handle to one caller only.
TEST(RdpSessionRegistry, AHandleIsRegisteredOnceAndHandedOutOnce) {
  std::vector<std::string> ended;
  std::atomic<int> destroyed = 0;
  SessionRegistry registry;
  ASSERT_TRUE(registry.insert("s", std::make_unique<RecordingHandle>(ended, destroyed)));
  // The refused handle is held by a unique_ptr that ends with this statement at the latest, so its
  // destruction can be counted on the next line.
  EXPECT_FALSE(registry.insert("s", std::make_unique<RecordingHandle>(ended, destroyed)));
  EXPECT_EQ(destroyed.load(), 1);  // the refused one

  // Many racing removals: exactly one gets the handle.
  std::atomic<int> winners = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // The returned pointer is a temporary, so the winning thread also destroys the handle, at
      // the end of this condition.
      if (registry.remove("s")) ++winners;
    });
  }
  // Joining comes first because the threads use the registry and the counter by reference, and
  // because the count is final only when all eight are done.
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

TEST(RdpStartSession, AlwaysFailsWithTheFixedTexts) {
  // Filled by position, in the order host device, key hash, viewer user, viewer device, signaling
  // session, window. The strings are all of one type, so swapping two of them would still compile.
  StartViewerSessionArgs viewer{"host", "hash", "user", "viewer", "sig", std::nullopt};
  auto v = rdp_start_viewer_session(BearerToken("t"), viewer);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().code(), "session_error");
  EXPECT_EQ(v.error().message(), kViewerText);

  // Any token length: the host start does not check it.
  StartHostSessionArgs host{"viewer", "user", "hash", "sig"};
  // 100000 bytes is far over the 8192 that end_session accepts, yet the answer is the fixed text
  // and not a length error.
  auto h = rdp_start_host_session(BearerToken(std::string(100000, 't')), host);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().message(), std::string(kViewerText) + " All other RDP commands work.");
  EXPECT_EQ(h.error().hint(), "Retry. If the problem persists, copy the details below and contact support.");
}

// Reads the record in its two accepted forms, an object by member name and an array by position,
// then goes through the refusals with their exact texts.
TEST(RdpStartSession, ViewerArgumentRecord) {
  // The five required members plus "extra", which the reader must ignore. The later inputs are
  // copies of this one with a single change, so each refusal has one cause.
  const nlohmann::json full = {{"host_device_id", "h"},       {"expected_pubkey_hash", "e"},
                               {"viewer_user_id", "u"},       {"viewer_device_id", "v"},
                               {"signaling_session_id", "s"}, {"extra", 1}};
  auto read = StartViewerSessionArgs::from_json(full);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->host_device_id, "h");
  EXPECT_EQ(read->signaling_session_id, "s");
  EXPECT_EQ(read->want_window_id, std::nullopt);

  // For the optional window, null means the same as leaving the member out. A required member set
  // to null is refused further down.
  auto with_null = full;
  with_null["want_window_id"] = nullptr;
  EXPECT_EQ(StartViewerSessionArgs::from_json(with_null)->want_window_id, std::nullopt);
  auto with_window = full;
  with_window["want_window_id"] = "w7";
  EXPECT_EQ(StartViewerSessionArgs::from_json(with_window)->want_window_id, "w7");

  // The array form has no names to go by, so the optional window still needs its slot: six
  // elements with a null at the end are accepted, five are refused.
  auto as_array = StartViewerSessionArgs::from_json(nlohmann::json::array({"h", "e", "u", "v", "s", nullptr}));
  ASSERT_TRUE(as_array.has_value());
  EXPECT_EQ(as_array->viewer_device_id, "v");

  struct Case {
    nlohmann::json in;
    std::string want;
  };
  auto missing = full;
  missing.erase("host_device_id");
  auto null_member = full;
  null_member["viewer_user_id"] = nullptr;
  auto bad_window = full;
  bad_window["want_window_id"] = 3;
  const Case refused[] = {
      {missing, "missing field `host_device_id`"},
      {null_member, "invalid type: null, expected a string"},
      {bad_window, "invalid type: integer `3`, expected a string"},
      {"text", "invalid type: string \"text\", expected struct StartViewerSessionArgs"},
      {nullptr, "invalid type: null, expected struct StartViewerSessionArgs"},
      {nlohmann::json::array({"h", "e", "u", "v", "s"}),
       "invalid length 5, expected struct StartViewerSessionArgs with 6 elements"},
      {nlohmann::json::array({"h", "e", "u", "v", "s", nullptr, 1}), "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& c : refused) EXPECT_EQ(StartViewerSessionArgs::from_json(c.in).error(), c.want) << c.in;
}

// This record has no optional member, so the array form takes exactly the four strings, and an
// empty object is refused with the name of the first field.
TEST(RdpStartSession, HostArgumentRecord) {
  auto read = StartHostSessionArgs::from_json(
      {{"viewer_device_id", "v"}, {"viewer_user_id", "u"}, {"viewer_pubkey_hash", "p"}, {"signaling_session_id", "s"}});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->viewer_pubkey_hash, "p");
  EXPECT_TRUE(StartHostSessionArgs::from_json(nlohmann::json::array({"v", "u", "p", "s"})).has_value());
  EXPECT_EQ(StartHostSessionArgs::from_json(nlohmann::json::array({"v", "u", "p"})).error(),
            "invalid length 3, expected struct StartHostSessionArgs with 4 elements");
  EXPECT_EQ(StartHostSessionArgs::from_json(nlohmann::json::array({"v", "u", nullptr, "s"})).error(),
            "invalid type: null, expected a string");
  EXPECT_EQ(StartHostSessionArgs::from_json(nlohmann::json::object()).error(), "missing field `viewer_device_id`");
}

TEST(RdpCaptureSources, AlwaysEmpty) {
  for (int i = 0; i < 3; ++i) {
    const nlohmann::ordered_json answer = rdp_list_capture_sources();
    EXPECT_EQ(answer.dump(), "[]");
  }
  // An ordered_json keeps members in the order they were added, which makes the dumped text
  // comparable. A plain json would sort them as id, kind, label.
  const nlohmann::ordered_json one = CaptureSource{"d1", "Display 1", "display"};
  EXPECT_EQ(one.dump(), R"({"id":"d1","label":"Display 1","kind":"display"})");
}

// In the composed application: the registry the setup hook registered is the one used.
class RdpEndSessionInApp : public testing::AppFixture {};

TEST_F(RdpEndSessionInApp, UsesTheSharedRegistry) {
  std::vector<std::string> ended;
  std::atomic<int> destroyed = 0;
  // Fetches the registry through the application's state, the same way in which a command given
  // only the application handle can reach it; inserting here proves that both see one object.
  auto registry = handle().state<SessionRegistry>();
  ASSERT_NE(registry, nullptr);
  ASSERT_TRUE(registry->insert("live", std::make_unique<RecordingHandle>(ended, destroyed)));
  ReportLog log;
  EXPECT_TRUE(rdp_end_session(handle(), BearerToken("tok"), "live", "user left", log.reporter()).has_value());
  EXPECT_EQ(ended, std::vector<std::string>{"user left"});
  EXPECT_EQ(destroyed.load(), 1);
  // This registry outlives the test's local variables, which the handle refers to, so the handle
  // has to be gone before the test returns.
  EXPECT_TRUE(registry->empty());
  EXPECT_EQ(log.reports().size(), 1u);
}

}  // namespace
}  // namespace kelpforge_app_lib::rdp::commands

namespace kelpforge_app_lib::rdp::commands {
namespace {

// The composed application talking to the Node peer that plays the platform's API service.
class RdpEndSessionAgainstTheService : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs, so stop() can be called on
  // an application that was never started.
  void SetUp() override {
    ASSERT_TRUE(peer_.ok()) << peer_.failure();
    // Loopback only: no proxy of the machine's environment in between.
    env_.set("NO_PROXY", "*");
    app_.start(dir_.path());
  }
  void TearDown() override { app_.stop(); }

  // Members are destroyed in reverse order: the application first, the directory it was started
  // with last.
  testing::TempDir dir_;
  kf_test::ApiPeer peer_;
  kf_test::ScopedEnv env_;
  testing::ComposedApp app_;
};

TEST_F(RdpEndSessionAgainstTheService, SendsTheEndReportAndAnswersNull) {
  auto result =
      rdp_end_session(app_.handle(), peer_.base_url(), BearerToken("tok-1"), "sess_42", "viewer \u202Eclosed\n");
  // The message is streamed only when the assertion fails, so error() is not touched on a
  // successful result.
  ASSERT_TRUE(result.has_value()) << result.error().message();
  auto request = peer_.next_request();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->at("method"), "DELETE");
  EXPECT_EQ(request->at("url"), "/v1/rdp/sessions/sess_42");
  // Comparing parsed JSON ignores spacing and member order but still demands that end_reason is
  // the only member. The override character and the newline are gone from its text, the space is
  // kept.
  EXPECT_EQ(nlohmann::json::parse(request->at("body").get<std::string>()),
            (nlohmann::json{{"end_reason", "viewer closed"}}));
  EXPECT_EQ(kf_test::header_of(*request, "authorization"), "Bearer tok-1");
}

TEST_F(RdpEndSessionAgainstTheService, TheServicesRefusalReachesThePage) {
  // The peer refuses an empty token as the service does.
  auto result = rdp_end_session(app_.handle(), peer_.base_url(), BearerToken(""), "sess_42", "");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "UNAUTHORIZED");
  EXPECT_EQ(result.error().message(), "api error (UNAUTHORIZED): a valid bearer token is required");
  EXPECT_EQ(result.error().hint(), "Your session expired. Sign in again.");
  // The peer records a request it refuses as well. The empty reason was already replaced by the
  // default text before sending.
  auto request = peer_.next_request();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(nlohmann::json::parse(request->at("body").get<std::string>()),
            (nlohmann::json{{"end_reason", "Kelpforge remote window"}}));
}

TEST(RdpEndSessionWithoutService, IsANetworkError) {
  // Port 1 on the loopback address: nothing listens there.
  auto result = end_session(nullptr, BearerToken("t"), "s1", "r",
                            [](const BearerToken& token, std::string_view id, std::string_view reason) {
                              // The callback gets the token by const reference, so a second
                              // BearerToken is built from its text for the client. This reporter
                              // is a real client call, which lets a genuine connection failure
                              // pass through the error mapping.
                              kelpforge_rdp_session::api_client::ApiClient client("http://127.0.0.1:1",
                                                                                  BearerToken(token.expose()));
                              return client.session_end(id, reason, std::nullopt, std::nullopt, std::nullopt);
                            });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "network_error");
}

}  // namespace
}  // namespace kelpforge_app_lib::rdp::commands
