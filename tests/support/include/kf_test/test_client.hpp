#pragma once
// The network client the tests talk to their loopback peers with: the command-line client's
// user agent, short timeouts, and the trust store read when it is made (so that the test CA a
// kf_test::ScopedCertFile names is trusted).

#include <chrono>

#include "kf_core/net/http_client.hpp"

namespace kf_test {

// Connects within five seconds; each request and WebSocket read or write within io_timeout.
kf_core::net::HttpClient test_client(std::chrono::milliseconds io_timeout = std::chrono::seconds(5));

}  // namespace kf_test
