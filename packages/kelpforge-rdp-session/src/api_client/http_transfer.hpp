#pragma once
// The HTTP client under the API client, on libcurl: one handle per client, built with the
// total time-out and the user agent, sending one request with the bearer token and an
// optional JSON body, and reading the answer's body under a byte cap as it streams in.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/proxy_env.hpp"
#include "kelpforge_rdp_session/api_client/api_client.hpp"

namespace kelpforge_rdp_session::api_client {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

struct TransferFailure {
  enum class Stage {
    Send,              // no answer head arrived (connection, TLS, time-out, a rejected URL or token)
    DeclaredTooLarge,  // the head declared a body longer than the cap; nothing of it was read
    BodyTooLarge,      // the body grew past the cap while it was read
    Body,              // the body stream failed after the head (time-out included)
  };
  Stage stage;
  std::string text;             // the HTTP client's error text for Send and Body
  std::uint64_t declared = 0;   // the declared length for DeclaredTooLarge
};

class HttpTransfer {
 public:
  explicit HttpTransfer(const ClientSettings& settings);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Sends method (GET, POST or DELETE) to url with "Authorization: Bearer <token>" and,
  // when there is a body, that body as application/json. Any HTTP status is an answer.
  std::expected<HttpAnswer, TransferFailure> perform(std::string_view method, const std::string& url,
                                                     const std::optional<std::string>& body,
                                                     std::string_view bearer_token, std::size_t body_cap);

 private:
  struct CurlDeleter {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, CurlDeleter> handle_;
  ProxyEnvironment proxies_;
};

}  // namespace kelpforge_rdp_session::api_client
