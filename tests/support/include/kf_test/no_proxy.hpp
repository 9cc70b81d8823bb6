#pragma once
// Tests that talk to loopback peers only: no proxy of the machine's environment may sit in
// between.

#include "kf_test/scoped_env.hpp"

namespace kf_test {

// Unsets every proxy variable the API client reads, both cases, and the CGI marker, until
// `env` goes.
inline void clear_proxy_variables(ScopedEnv& env) {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                           "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
    env.unset(name);
  }
}

}  // namespace kf_test
