#pragma once
// The proxy settings of the standard environment variables, read once when a client is
// built. Each variable is read in upper case first, then in lower case; an empty or blank
// value counts as unset. In a CGI process (REQUEST_METHOD not empty) the upper-case HTTP_PROXY
// is ignored, since a request header can set it there. Which hosts bypass the proxy
// (NO_PROXY: host names with their subdomains, addresses, CIDR blocks, "*") is matched by
// the HTTP client itself.

#include <optional>
#include <string>
#include <string_view>

namespace kelpforge_rdp_session::api_client {

struct ProxyEnvironment {
  std::optional<std::string> http;   // HTTP_PROXY / http_proxy
  std::optional<std::string> https;  // HTTPS_PROXY / https_proxy
  std::optional<std::string> all;    // ALL_PROXY / all_proxy
  std::string no_proxy;              // NO_PROXY / no_proxy, empty when unset

  static ProxyEnvironment from_process_environment();

  // The proxy for a request URL: the scheme's own variable, else ALL_PROXY; none for a
  // URL that is neither http:// nor https://.
  [[nodiscard]] std::optional<std::string> proxy_for(std::string_view url) const;
};

}  // namespace kelpforge_rdp_session::api_client
