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
#include <type_traits>
#include <utility>
#include <variant>

#include "api_client/proxy_env.hpp"
#include "kelpforge_rdp_session/api_client/api_client.hpp"

namespace kelpforge_rdp_session::api_client {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// Why a transfer brought no answer. The client words it, since its texts name the request.
class TransferFailure {
 public:
  // No answer head arrived (connection, TLS, time-out, a rejected URL or token).
  struct Send {
    std::string text;  // the HTTP client's error text
  };
  // The head declared a body longer than the cap; nothing of it was read.
  struct DeclaredTooLarge {
    std::uint64_t declared;
  };
  // The body grew past the cap while it was read.
  struct BodyTooLarge {};
  // The body stream failed after the head (time-out included).
  struct Body {
    std::string text;  // the HTTP client's error text
  };
  using Variant = std::variant<Send, DeclaredTooLarge, BodyTooLarge, Body>;

  // Implicit from any case, so that `return TransferFailure::BodyTooLarge{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, TransferFailure>)
  TransferFailure(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return value_; }

 private:
  Variant value_;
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
