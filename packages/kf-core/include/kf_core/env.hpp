#pragma once
// The deployment stage the application talks to and the compiled-in table of its
// settings. The stage is fixed at build time (BUILD_ENVIRONMENT); every user parses
// that name again on each call, so nothing here holds state.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kf_core::env {

// The stage name compiled into this build (CMake cache variable
// KELPFORGE_BUILD_ENVIRONMENT, "production" by default).
extern const std::string_view BUILD_ENVIRONMENT;

// One row of the environment table. Every URL is an origin without a trailing "/".
struct EnvironmentSettings {
  std::string_view name;               // canonical stage name, always the long form
  std::string_view api_base_url;
  std::string_view web_app_url;
  std::string_view sign_in_client_id;  // the web app's sign-in client identifier
};

// A deployment stage. Used like an enumeration (Environment::Production, switch, ==),
// with the parser and the table lookups attached. Lookups take an optional stage: none
// (an unrecognised name) reads the production row in every column.
class Environment {
 public:
  enum Value : std::uint8_t { Development, Staging, Preprod, Production, Local };

  constexpr Environment(Value value) : value_(value) {}  // NOLINT: implicit like an enumerator
  constexpr operator Value() const { return value_; }    // NOLINT

  // Trims Unicode white space, lower-cases ASCII letters and matches the whole name:
  // "dev"/"development", "staging", "preprod"/"preproduction", "prod"/"production",
  // "local". Anything else, the empty and the blank name included, gives none.
  [[nodiscard]] static std::optional<Environment> parse(std::string_view name);

  static const EnvironmentSettings& settings(std::optional<Environment> env);
  static std::string_view api_base_url(std::optional<Environment> env);
  static std::string_view web_app_url(std::optional<Environment> env);
  static std::string_view canonical_name(std::optional<Environment> env);
  static std::string_view sign_in_client_id(std::optional<Environment> env);

 private:
  Value value_;
};

// The API base URL of the compiled-in stage: Environment::api_base_url applied to
// Environment::parse(BUILD_ENVIRONMENT).
std::string_view build_api_base_url();

// The answer of the get_env_config command for a stage: {"API_BASE_URL", "ENVIRONMENT",
// "GOOGLE_CLIENT_ID", "IS_DESKTOP": true, "WEB_APP_URL"}, members in ascending byte
// order of their keys.
nlohmann::json env_config(std::optional<Environment> env);

// get_env_config itself: env_config for the compiled-in stage, parsed anew on each call.
// It reads no arguments and has no error.
nlohmann::json get_env_config();

}  // namespace kf_core::env
