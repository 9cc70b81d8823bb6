/*
 * Builds an HTTP client with a fixed five-second connect timeout, while the caller's io_timeout
 * sets both the HTTP and the WebSocket limit.
 */
#include "kf_test/test_client.hpp"

#include "kf_core/net/conn.hpp"

namespace kf_test {

kf_core::net::HttpClient test_client(std::chrono::milliseconds io_timeout) {
  kf_core::net::HttpClient client;
  client.user_agent = "kelpforge-cli/0.1.0";
  client.connect_timeout = std::chrono::seconds(5);
  client.http_timeout = io_timeout;
  client.ws_timeout = io_timeout;
  client.tls_config = kf_core::net::conn::build_tls_config();
  return client;
}

}  // namespace kf_test
