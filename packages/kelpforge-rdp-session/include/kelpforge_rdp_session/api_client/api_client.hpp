#pragma once
// The HTTPS client of the remote-desktop API: one JSON request with the user's bearer
// token, one answer in the service's envelope, unwrapped into a typed result or a
// SessionError. A client is built for one command call, used for one operation and
// dropped; it keeps nothing between calls, has no cache and never retries.
//
// Operations block the calling thread (a task-runtime worker) until the answer is read or
// the request's total time-out has passed. One client is used by one thread at a time;
// any number of clients may work at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelpforge_rdp_crypto/identity/bundle.hpp"
#include "kelpforge_rdp_session/api/session_error.hpp"
#include "kelpforge_rdp_session/api_client/envelope.hpp"
#include "kelpforge_rdp_session/api_client/records.hpp"
#include "kf_core/token.hpp"

namespace kelpforge_rdp_session::api_client {

inline constexpr std::string_view USER_AGENT = "kelpforge-rdp-session/0.1.0";
// Total time of one request: connecting, sending, the answer's head and its whole body.
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT = std::chrono::seconds(30);

// How the HTTP client is built. The product always uses the defaults; tests shorten the
// time-out or trust their own certificate authority.
struct ClientSettings {
  std::chrono::milliseconds timeout = REQUEST_TIMEOUT;
  // A PEM file of trusted roots that replaces the system's set; none: the system's roots.
  std::optional<std::string> ca_bundle_file;
};

class ApiClient {
 public:
  // The base URL loses every trailing "/" (an all-slash base becomes empty); the token is
  // taken over unchanged, an empty one too, and wiped with the client. Never fails: when the
  // configured HTTP client cannot be built, an error event is emitted and a client with
  // default settings (no time-out, no user agent) is used instead. Proxies come from HTTP_PROXY, HTTPS_PROXY, ALL_PROXY
  // and NO_PROXY (each also in lower case; the upper-case form wins), read here.
  ApiClient(std::string_view base_url, kf_core::token::BearerToken bearer_token, ClientSettings settings = {});
  ~ApiClient();
  ApiClient(ApiClient&&) noexcept;
  ApiClient& operator=(ApiClient&&) noexcept;
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  const std::string& base_url() const { return base_url_; }

  // POST /v1/rdp/devices with the registration body. The answer's device id and
  // registration time, with what was sent, make the returned record: capabilities null,
  // os_version and app_version absent where the sent text was empty, the bundle's pubkey
  // hash, is_active true.
  std::expected<DeviceInfo, api::SessionError> register_device(
      std::string_view device_identifier, std::string_view device_name, std::string_view os_family,
      std::string_view os_version, std::string_view app_version, const JsonValue& capabilities,
      const kelpforge_rdp_crypto::identity::bundle::IdentityBundle& bundle);

  // GET /v1/rdp/devices with the query "is_active" (when given), then "os_family" (when
  // given); the devices in the service's order.
  std::expected<std::vector<DeviceInfo>, api::SessionError> list_devices(std::optional<std::string_view> os_family,
                                                                         std::optional<bool> is_active);

  // POST /v1/rdp/devices/{host}/trust; the answer's data is read and dropped.
  std::expected<void, api::SessionError> trust_device(std::string_view host_device_id,
                                                      std::string_view viewer_device_id,
                                                      std::string_view expected_pubkey_hash,
                                                      const JsonValue& permissions);

  // DELETE /v1/rdp/devices/{host}/trust with a JSON body; the data is dropped.
  std::expected<void, api::SessionError> untrust_device(std::string_view host_device_id,
                                                        std::string_view viewer_device_id);

  // DELETE /v1/rdp/sessions/{session} with a JSON body; optional values without a value
  // are left out of it. The data is dropped.
  std::expected<void, api::SessionError> session_end(std::string_view session_id, std::string_view end_reason,
                                                     std::optional<std::string_view> ice_connection_type,
                                                     std::optional<std::uint64_t> total_bytes_in,
                                                     std::optional<std::uint64_t> total_bytes_out);

 private:
  struct Transport;

  // GET of a complete URL; failures to send name that URL.
  template <class T>
  std::expected<T, api::SessionError> get_json_url(const std::string& url);
  // POST / DELETE of a compact JSON body to the base URL followed by the path; failures
  // to send name the path.
  template <class T>
  std::expected<T, api::SessionError> post_json(std::string_view path, std::string body);
  template <class T>
  std::expected<T, api::SessionError> delete_json(std::string_view path, std::string body);
  template <class T>
  std::expected<T, api::SessionError> exchange(std::string_view method, std::string_view label,
                                               const std::string& url, std::optional<std::string> body);

  std::string base_url_;
  kf_core::token::BearerToken bearer_token_;
  std::unique_ptr<Transport> http_client_;
};

}  // namespace kelpforge_rdp_session::api_client
