/*
 * Checks how text becomes a deployment stage and how that stage picks a row of names and
 * addresses. One test feeds raw strings to the parser, the next two read the settings table with a
 * stage and without one, and the last two compare the JSON object built from a row. A failed parse
 * is an empty optional, and the lookups take that as production, so a parse result can be passed
 * on unchecked.
 */
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "kf_core/env.hpp"
#include "kf_core/util/json.hpp"

namespace {

using kf_core::env::Environment;

// The table test walks this list, so a stage that is not entered here escapes the row rules.
constexpr Environment::Value kAll[] = {Environment::Development, Environment::Staging, Environment::Preprod,
                                       Environment::Production, Environment::Local};

TEST(EnvironmentParse, AcceptsTheNamesInAnyAsciiCaseAfterTrimming) {
  struct Case {
    std::string_view name;
    std::optional<Environment::Value> want;
  };
  // Trimming takes Unicode white space too, such as U+00A0, U+3000 and U+2029, while case folding
  // stays ASCII. The match must cover the whole trimmed text: "produ" lies between two accepted
  // names and is still refused. The last row passes a length of 5 so that the NUL belongs to the
  // name; a bare literal would end at "prod" and be accepted.
  const Case cases[] = {
      {" Production\n", Environment::Production},
      {"PROD", Environment::Production},
      {"PrOd", Environment::Production},
      {"prod", Environment::Production},
      {"production", Environment::Production},
      {"Dev", Environment::Development},
      {"development", Environment::Development},
      {"staging", Environment::Staging},
      {"\tSTAGING\r\n", Environment::Staging},
      {"PreProduction", Environment::Preprod},
      {"preprod", Environment::Preprod},
      {"local", Environment::Local},
      {"\xc2\xa0local\xc2\xa0", Environment::Local},      // no-break spaces
      {"\xe3\x80\x80" "dev" "\xe2\x80\xa9", Environment::Development},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\xc2\xa0\t\xe2\x80\x80", std::nullopt},
      {"produ", std::nullopt},                              // shortened
      {"prod1", std::nullopt},                              // digit appended
      {"production-eu", std::nullopt},                      // hyphenated word appended
      {"dev-staging", std::nullopt},                        // two names joined
      {"\xef\xbd\x90\xef\xbd\x92\xef\xbd\x8f\xef\xbd\x84", std::nullopt},  // full-width "prod"
      {"pro d", std::nullopt},
      {"\xe2\x80\x8bprod", std::nullopt},                   // zero width space is no white space
      {"PRODUCTION\xc4\xb0", std::nullopt},                 // no Unicode case folding
      {"preproductionx", std::nullopt},
      {std::string_view("prod\0", 5), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = Environment::parse(c.name);
    // The assertion leaves the test on a mismatch, so *c.want is not read when the row expects no
    // value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(static_cast<Environment::Value>(*got), *c.want);
    }
  }
}

TEST(EnvironmentTable, RowsFollowTheStageRules) {
  std::set<std::string_view> client_ids;
  for (const auto stage : kAll) {
    const auto& row = Environment::settings(stage);
    SCOPED_TRACE(row.name);
    client_ids.insert(row.sign_in_client_id);
    // The canonical name parses back to its own stage.
    ASSERT_TRUE(Environment::parse(row.name).has_value());
    EXPECT_EQ(static_cast<Environment::Value>(*Environment::parse(row.name)), stage);
    for (const auto url : {row.api_base_url, row.web_app_url}) {
      // Paths are appended with their own leading slash, so a slash here would give a double one.
      EXPECT_FALSE(url.ends_with("/")) << url;
      if (stage == Environment::Local) {
        // The prefix ends in a colon, so a local address has to carry a port number.
        EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
      } else {
        EXPECT_TRUE(url.starts_with("https://")) << url;
        EXPECT_TRUE(url.ends_with(".kelpforge.ai")) << url;  // no explicit port
      }
    }
    EXPECT_NE(row.api_base_url, row.web_app_url);
    if (stage != Environment::Development) {
      EXPECT_EQ(row.sign_in_client_id, Environment::sign_in_client_id(Environment::Production));
    }
  }
  // The set drops duplicates. Four of the five stages share the production id by the check above,
  // so a size of 2 proves that development has an id of its own.
  EXPECT_EQ(client_ids.size(), 2u);
  EXPECT_EQ(Environment::api_base_url(Environment::Production), "https://api.kelpforge.ai");
  EXPECT_EQ(Environment::web_app_url(Environment::Production), "https://app.kelpforge.ai");
  EXPECT_EQ(Environment::api_base_url(Environment::Staging), "https://api-staging.kelpforge.ai");
  EXPECT_EQ(Environment::api_base_url(Environment::Local), "http://127.0.0.1:8787");
  EXPECT_EQ(Environment::web_app_url(Environment::Local), "http://127.0.0.1:5173");
}

TEST(EnvironmentTable, NoStageReadsTheProductionRow) {
  // Addresses are compared, not contents: the fallback has to be the production row itself and not
  // an equal copy.
  EXPECT_EQ(&Environment::settings(std::nullopt), &Environment::settings(Environment::Production));
  EXPECT_EQ(Environment::canonical_name(std::nullopt), "production");
  EXPECT_EQ(Environment::api_base_url(Environment::parse("nonsense")), "https://api.kelpforge.ai");
}

TEST(EnvConfig, WritesFiveMembersInKeyOrder) {
  namespace json = kf_core::util::json;
  // Comparing the dumped text fixes the alphabetical key order, the absence of spaces and the
  // unquoted true in one go.
  EXPECT_EQ(json::dump(kf_core::env::env_config(Environment::Production)),
            R"({"API_BASE_URL":"https://api.kelpforge.ai","ENVIRONMENT":"production",)"
            R"("GOOGLE_CLIENT_ID":"kelpforge-desktop","IS_DESKTOP":true,"WEB_APP_URL":"https://app.kelpforge.ai"})");
  EXPECT_EQ(kf_core::env::env_config(std::nullopt), kf_core::env::env_config(Environment::Production));
  EXPECT_EQ(json::dump(kf_core::env::env_config(Environment::parse("local"))),
            R"({"API_BASE_URL":"http://127.0.0.1:8787","ENVIRONMENT":"local",)"
            R"("GOOGLE_CLIENT_ID":"kelpforge-desktop","IS_DESKTOP":true,"WEB_APP_URL":"http://127.0.0.1:5173"})");
  EXPECT_EQ(json::dump(kf_core::env::env_config(Environment::parse("dev"))),
            R"({"API_BASE_URL":"https://api-dev.kelpforge.ai","ENVIRONMENT":"development",)"
            R"("GOOGLE_CLIENT_ID":"kelpforge-desktop-dev","IS_DESKTOP":true,"WEB_APP_URL":"https://app-dev.kelpforge.ai"})");
  EXPECT_TRUE(kf_core::env::env_config(Environment::Preprod)["IS_DESKTOP"].is_boolean());
}

TEST(EnvConfig, AnswersForTheCompiledInStage) {
  // The macro is expanded here, so it has to be defined wherever this test is compiled.
  EXPECT_EQ(kf_core::env::BUILD_ENVIRONMENT, KELPFORGE_BUILD_ENVIRONMENT);
  const auto stage = Environment::parse(kf_core::env::BUILD_ENVIRONMENT);
  EXPECT_EQ(kf_core::env::get_env_config(), kf_core::env::env_config(stage));
  EXPECT_EQ(kf_core::env::build_api_base_url(), Environment::api_base_url(stage));
  // The literal values hold for a production build; for other stages the two comparisons above do
  // the work.
  if (kf_core::env::BUILD_ENVIRONMENT == "production") {
    EXPECT_EQ(kf_core::env::get_env_config()["ENVIRONMENT"], "production");
    EXPECT_EQ(kf_core::env::build_api_base_url(), "https://api.kelpforge.ai");
  }
}

}  // namespace
