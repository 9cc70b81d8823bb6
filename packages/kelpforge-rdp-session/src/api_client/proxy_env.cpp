/*
 * Takes a snapshot of the process's proxy variables and later picks one by a URL's scheme. The
 * strings are copied, so a change to the environment afterwards does not reach a snapshot already
 * taken.
 */
#include "api_client/proxy_env.hpp"

#include <cstdlib>

#include "kf_core/util/ascii.hpp"
#include "kf_core/util/unicode.hpp"

namespace kelpforge_rdp_session::api_client {

namespace {

std::optional<std::string> read_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || kf_core::util::is_blank(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> read_either(const char* upper, const char* lower) {
  if (auto value = read_variable(upper)) return value;
  return read_variable(lower);
}

}  // namespace

ProxyEnvironment ProxyEnvironment::from_process_environment() {
  ProxyEnvironment env;
  const char* request_method = std::getenv("REQUEST_METHOD");
  const bool cgi = request_method != nullptr && *request_method != '\0';
  env.http = cgi ? read_variable("http_proxy") : read_either("HTTP_PROXY", "http_proxy");
  env.https = read_either("HTTPS_PROXY", "https_proxy");
  env.all = read_either("ALL_PROXY", "all_proxy");
  env.no_proxy = read_either("NO_PROXY", "no_proxy").value_or("");
  return env;
}

std::optional<std::string> ProxyEnvironment::proxy_for(std::string_view url) const {
  if (kf_core::util::ascii_istarts_with(url, "https://")) return https ? https : all;
  if (kf_core::util::ascii_istarts_with(url, "http://")) return http ? http : all;
  return std::nullopt;
}

}  // namespace kelpforge_rdp_session::api_client
