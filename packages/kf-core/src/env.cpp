/*
 * Turns a stage name into the fixed base addresses and sign-in client id that belong to it.
 * Environment::parse reads a loosely written name, settings picks the table row, and the small
 * accessors and env_config read from that row. An unset stage stands for production throughout, so
 * a compiled-in name that parse does not accept leads to the production row as well. The tables
 * are constant, so the calls need no particular order.
 */
#include "kf_core/env.hpp"

#include <array>
#include <string>

#include "kf_core/util/ascii.hpp"
#include "kf_core/util/unicode.hpp"

#ifndef KELPFORGE_BUILD_ENVIRONMENT
#error "KELPFORGE_BUILD_ENVIRONMENT must name the compiled-in stage"
#endif

namespace kf_core::env {

const std::string_view BUILD_ENVIRONMENT = KELPFORGE_BUILD_ENVIRONMENT;

namespace {

constexpr std::string_view kDevelopmentClientId = "kelpforge-desktop-dev";
constexpr std::string_view kProductionClientId = "kelpforge-desktop";

// Rows in the order of Environment::Value.
constexpr std::array<EnvironmentSettings, 5> kTable{{
    {"development", "https://api-dev.kelpforge.ai", "https://app-dev.kelpforge.ai", kDevelopmentClientId},
    {"staging", "https://api-staging.kelpforge.ai", "https://app-staging.kelpforge.ai", kProductionClientId},
    {"preprod", "https://api-preprod.kelpforge.ai", "https://app-preprod.kelpforge.ai", kProductionClientId},
    {"production", "https://api.kelpforge.ai", "https://app.kelpforge.ai", kProductionClientId},
    {"local", "http://127.0.0.1:8787", "http://127.0.0.1:5173", kProductionClientId},
}};

struct AcceptedName {
  std::string_view name;
  Environment::Value stage;
};

constexpr std::array<AcceptedName, 8> kAcceptedNames{{
    {"dev", Environment::Development},
    {"development", Environment::Development},
    {"staging", Environment::Staging},
    {"preprod", Environment::Preprod},
    {"preproduction", Environment::Preprod},
    {"prod", Environment::Production},
    {"production", Environment::Production},
    {"local", Environment::Local},
}};

// Has to be raised along with any longer name added above, or parse would refuse that name before
// comparing it.
constexpr std::size_t kLongestName = 13;  // "preproduction"

}  // namespace

// The length is checked after trimming, so padding does not count against it, and before the
// lower-case copy is made. " PROD " gives Production, while a mere beginning such as "produc"
// gives nothing.
std::optional<Environment> Environment::parse(std::string_view name) {
  const std::string_view trimmed = util::trim_white_space(name);
  if (trimmed.empty() || trimmed.size() > kLongestName) return std::nullopt;
  const std::string lowered = util::ascii_lower(trimmed);
  for (const auto& accepted : kAcceptedNames) {
    if (lowered == accepted.name) return Environment(accepted.stage);
  }
  return std::nullopt;
}

// The stage value is used as an index without a range check, so a new stage needs its row in
// kTable at the same position. The reference leads into a constant table and stays valid for the
// whole program.
const EnvironmentSettings& Environment::settings(std::optional<Environment> env) {
  return kTable[static_cast<std::size_t>(env.value_or(Environment::Production).value_)];
}

std::string_view Environment::api_base_url(std::optional<Environment> env) { return settings(env).api_base_url; }
std::string_view Environment::web_app_url(std::optional<Environment> env) { return settings(env).web_app_url; }
std::string_view Environment::canonical_name(std::optional<Environment> env) { return settings(env).name; }
std::string_view Environment::sign_in_client_id(std::optional<Environment> env) {
  return settings(env).sign_in_client_id;
}

std::string_view build_api_base_url() { return Environment::api_base_url(Environment::parse(BUILD_ENVIRONMENT)); }

nlohmann::json env_config(std::optional<Environment> env) {
  const EnvironmentSettings& row = Environment::settings(env);
  // nlohmann::json keeps object members in a std::map, so they are written in ascending
  // byte order of their keys whatever the order of insertion.
  nlohmann::json answer = nlohmann::json::object();
  answer["API_BASE_URL"] = std::string(row.api_base_url);
  answer["WEB_APP_URL"] = std::string(row.web_app_url);
  // This is the canonical name of the row, not the spelling that was parsed: "prod" and an unset
  // stage both show as "production".
  answer["ENVIRONMENT"] = std::string(row.name);
  answer["GOOGLE_CLIENT_ID"] = std::string(row.sign_in_client_id);
  answer["IS_DESKTOP"] = true;
  return answer;
}

nlohmann::json get_env_config() { return env_config(Environment::parse(BUILD_ENVIRONMENT)); }

}  // namespace kf_core::env
