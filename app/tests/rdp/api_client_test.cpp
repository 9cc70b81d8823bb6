// The API client of a command call: its base URL, and the service's answers as the page
// sees them once a command has converted the client's error.

#include "rdp/api_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kf_core/env.hpp"
#include "kf_test/raw_server.hpp"
#include "kf_test/scoped_env.hpp"
#include "rdp/error.hpp"

namespace kelpforge_app_lib::rdp::api_client {
namespace {

using error::RdpError;
using nlohmann::json;

using kf_test::http_answer;

// Builds the service's failure envelope as text. The HTTP status is left to http_answer, so the
// same kind of body can go out under 404 or under 200.
std::string service_error(std::string_view code, std::string_view message) {
  return json{{"success", false}, {"error", {{"code", code}, {"message", message}}}}.dump();
}

TEST(RdpApiClient, ClientForTokenTalksToTheCompiledInEnvironment) {
  EXPECT_EQ(client_for_token(kf_core::token::BearerToken("t")).base_url(), kf_core::env::build_api_base_url());
}

// The status line and the envelope are varied independently. UNAUTHORIZED arrives under 200 OK and
// is still an error, so the envelope's code counts and not the HTTP status.
TEST(RdpApiClient, ServiceAnswersAsThePageSeesThem) {
  struct Case {
    std::string answer;
    json want;
  };
  // Codes are matched by exact case: "conflict" gets the hint about a concurrent request,
  // "CONFLICT" the general one. An empty code is kept as it is. A body that is no envelope, or a
  // success without data, ends as network_error.
  const Case cases[] = {
      {http_answer("404 Not Found", service_error("NOT_FOUND", "no such host")),
       {{"code", "NOT_FOUND"},
        {"message", "api error (NOT_FOUND): no such host"},
        {"hint", "The host is no longer available. Return to the device picker and pick a different host."}}},
      {http_answer("200 OK", service_error("UNAUTHORIZED", "expired")),
       {{"code", "UNAUTHORIZED"},
        {"message", "api error (UNAUTHORIZED): expired"},
        {"hint", "Your session expired. Sign in again."}}},
      {http_answer("409 Conflict", service_error("conflict", "busy")),
       {{"code", "conflict"},
        {"message", "api error (conflict): busy"},
        {"hint", "Another concurrent request is in progress. Wait a second and retry."}}},
      {http_answer("409 Conflict", service_error("CONFLICT", "busy")),
       {{"code", "CONFLICT"},
        {"message", "api error (CONFLICT): busy"},
        {"hint", "Retry. If the problem persists, contact your admin or support."}}},
      {http_answer("400 Bad Request", service_error("", "m")),
       {{"code", ""}, {"message", "api error (): m"}, {"hint", "Retry. If the problem persists, contact your admin or support."}}},
      {http_answer("502 Bad Gateway", "<html>down</html>"),
       {{"code", "network_error"},
        {"message", "network error: api: HTTP 502 Bad Gateway: <html>down</html>"},
        {"hint", std::string(RdpError(RdpError::Network{""}).hint())}}},
      {http_answer("200 OK", R"({"success":true,"data":null})"),
       {{"code", "network_error"},
        {"message", "network error: api: success=true but no data field"},
        {"hint", std::string(RdpError(RdpError::Network{""}).hint())}}},
  };
  // Loopback only: no proxy of the machine's environment in between.
  kf_test::ScopedEnv env;
  env.set("NO_PROXY", "*");
  for (const Case& c : cases) {
    // A new server for each case, since each is given just the one answer to play.
    kf_test::RawServer server({c.answer});
    // One call stands for the client's calls here; its arguments do not matter, because the
    // server's answer is fixed beforehand.
    auto ended = client_for_token(server.base_url(), kf_core::token::BearerToken("t"))
                     .session_end("s-1", "done", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(ended) << c.want.dump();
    // The conversion takes the client's error by move, so ended must not be read after this line.
    EXPECT_EQ(RdpError::from(std::move(ended.error())).to_json(), c.want);
  }
}

}  // namespace
}  // namespace kelpforge_app_lib::rdp::api_client
