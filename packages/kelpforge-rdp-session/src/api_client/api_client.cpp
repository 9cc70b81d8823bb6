/*
 * Sends the device, trust and session requests and turns each answer into a typed result or a
 * SessionError. A public method builds its JSON in a local Body struct, checks an id that goes
 * into the path, and calls get_json_url, post_json or delete_json. Those three settle the URL and
 * a label for error texts and meet in exchange, which runs the transfer with the bearer token and
 * hands status and body to parse_envelope. All requests of one ApiClient share its base URL, token
 * and HTTP client.
 */
#include "kelpforge_rdp_session/api_client/api_client.hpp"

#include <fmt/format.h>

#include "api_client/http_transfer.hpp"
#include "api_client/json_object_writer.hpp"
#include "kelpforge_rdp_session/api_client/text.hpp"
#include "kelpforge_rdp_session/api_client/wire_bundle.hpp"
#include "kelpforge_rdp_session/identity/bundle_hash_hex.hpp"

namespace kelpforge_rdp_session::api_client {

using api::SessionError;

// HttpTransfer can be neither copied nor moved, so it sits behind a pointer: moving an ApiClient
// hands over the pointer, and the libcurl handle stays where it is.
struct ApiClient::Transport {
  explicit Transport(const ClientSettings& settings) : transfer(settings) {}
  HttpTransfer transfer;
};

namespace {

std::unexpected<SessionError> fail(std::string text) { return std::unexpected(SessionError(SessionError::Api{std::move(text)})); }

// Ids go into request paths as they are. Callers pass only 1 to 128 bytes of A-Z, a-z,
// 0-9, "_" and "-"; anything else (a "/", "..", "?" or "#") would change which resource
// the request names, so it is refused here as well.
bool is_path_id(std::string_view id) {
  // The length is counted in bytes: 128 passes and 129 is refused. An empty id would leave an
  // empty segment, as in "/v1/rdp/devices//trust".
  if (id.empty() || id.size() > 128) return false;
  for (const char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The message shows the path template, not the refused id. The template is an argument of the
// format, so its own "{}" is printed as it stands, while the doubled braces come out single, as
// "{1,128}".
std::unexpected<SessionError> bad_path_id(std::string_view method, std::string_view path_template) {
  return fail(fmt::format("{} {}: invalid id in path (allowed: [A-Za-z0-9_-]{{1,128}})", method, path_template));
}

std::string trust_path(std::string_view host_device_id) {
  return fmt::format("/v1/rdp/devices/{}/trust", host_device_id);
}

}  // namespace

// Trailing slashes are dropped because the paths appended later begin with one: "base//" becomes
// "base", and a request then goes to "base/v1/rdp/devices".
ApiClient::ApiClient(std::string_view base_url, kf_core::token::BearerToken bearer_token, ClientSettings settings)
    : bearer_token_(std::move(bearer_token)), http_client_(std::make_unique<Transport>(settings)) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  base_url_ = std::string(base_url);
}

// Defaulted after Transport is defined, because deleting the object behind the unique_ptr needs
// the complete type.
ApiClient::~ApiClient() = default;
ApiClient::ApiClient(ApiClient&& other) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&& other) noexcept = default;

// Each request passes through here. Any HTTP status counts as an answer and goes on to
// parse_envelope; a transfer that brought no answer is put into words here.
template <class T>
std::expected<T, SessionError> ApiClient::exchange(std::string_view method, std::string_view label,
                                                   const std::string& url, std::optional<std::string> body) {
  // Moving from a client leaves http_client_ null, so a later call on it gets an error instead of
  // dereferencing null.
  if (!http_client_) return fail(fmt::format("{}: the client was moved away", label));
  auto answer = http_client_->transfer.perform(method, url, body, bearer_token_.expose(), MAX_RESPONSE_BYTES);
  if (!answer) {
    // A Send failure carries the label, as in "POST /v1/rdp/devices: ..."; the other three texts
    // do not name the request. A new failure case needs an overload here before the visit
    // compiles.
    struct Text {
      std::string_view label;
      std::string operator()(const TransferFailure::Send& e) const { return fmt::format("{}: {}", label, e.text); }
      std::string operator()(const TransferFailure::DeclaredTooLarge& e) const {
        return fmt::format("api: response Content-Length {} exceeds cap {}", e.declared, MAX_RESPONSE_BYTES);
      }
      std::string operator()(const TransferFailure::BodyTooLarge&) const {
        return fmt::format("api: response body exceeds cap of {} bytes", MAX_RESPONSE_BYTES);
      }
      std::string operator()(const TransferFailure::Body& e) const { return "read body: " + e.text; }
    };
    return fail(std::visit(Text{label}, answer.error().value()));
  }
  return parse_envelope<T>(answer->status, answer->body);
}

// Takes the complete URL, base and query included, unlike post_json and delete_json, so its label
// shows all of it.
template <class T>
std::expected<T, SessionError> ApiClient::get_json_url(const std::string& url) {
  return exchange<T>("GET", "GET " + url, url, std::nullopt);
}

// The path must start with "/", since base_url_ ends without one.
template <class T>
std::expected<T, SessionError> ApiClient::post_json(std::string_view path, std::string body) {
  return exchange<T>("POST", fmt::format("POST {}", path), base_url_ + std::string(path), std::move(body));
}

template <class T>
std::expected<T, SessionError> ApiClient::delete_json(std::string_view path, std::string body) {
  return exchange<T>("DELETE", fmt::format("DELETE {}", path), base_url_ + std::string(path), std::move(body));
}

// The returned DeviceInfo is put together here: the answer supplies the id and the registration
// time, the hash is computed from the bundle, and names and versions come from the arguments.
std::expected<DeviceInfo, SessionError> ApiClient::register_device(
    std::string_view device_identifier, std::string_view device_name, std::string_view os_family,
    std::string_view os_version, std::string_view app_version, const JsonValue& capabilities,
    const kelpforge_rdp_crypto::identity::bundle::IdentityBundle& bundle) {
  // The members are views and references into the arguments. They are filled by position below, so
  // the order here and there must agree; two swapped string views would still compile.
  struct Body {
    std::string_view device_identifier;
    std::string_view device_name;
    std::string_view os_family;
    std::string_view os_version;
    std::string_view app_version;
    const JsonValue& capabilities;
    std::string_view pq_kem_alg_id;
    std::string_view pq_sig_alg_id;
    WireBundle pq_identity_bundle;

    std::string to_json() const {
      return JsonObjectWriter()
          .text("device_identifier", device_identifier)
          .text("device_name", device_name)
          .text("os_family", os_family)
          .text("os_version", os_version)
          .text("app_version", app_version)
          .value("capabilities", capabilities)
          .text("pq_kem_alg_id", pq_kem_alg_id)
          .text("pq_sig_alg_id", pq_sig_alg_id)
          .raw("pq_identity_bundle", pq_identity_bundle.to_json())
          .finish();
    }
  };
  const Body body{device_identifier, device_name,     os_family,       os_version,
                  app_version,       capabilities,    bundle.kem_alg_id, bundle.sig_alg_id,
                  WireBundle::from_bundle(bundle)};

  auto registered = post_json<RegisterResult>("/v1/rdp/devices", body.to_json());
  if (!registered) return std::unexpected(std::move(registered.error()));

  auto hash = identity::pubkey_hash_hex(bundle);
  if (!hash) return fail("hash bundle: " + hash.error().message());

  DeviceInfo device;
  device.id = std::move(registered->device_id);
  device.device_name = std::string(device_name);
  device.os_family = std::string(os_family);
  // An empty os_version or app_version is sent as an empty string but leaves the field of the
  // result at its default.
  if (!os_version.empty()) device.os_version = std::string(os_version);
  if (!app_version.empty()) device.app_version = std::string(app_version);
  device.capabilities = nullptr;
  device.pq_identity_pubkey_hash = std::move(*hash);
  // The registration time also serves as the time the device was last seen.
  device.last_seen_at = std::move(registered->registered_at);
  device.is_active = true;
  return device;
}

std::expected<std::vector<DeviceInfo>, SessionError> ApiClient::list_devices(std::optional<std::string_view> os_family,
                                                                             std::optional<bool> is_active) {
  std::string url = base_url_ + "/v1/rdp/devices";
  // The first parameter is joined with "?" and a later one with "&": is_active false and os_family
  // "linux" end the URL in "?is_active=false&os_family=linux". With neither there is no query.
  char separator = '?';
  const auto add = [&](std::string_view name, std::string_view value) {
    url.push_back(separator);
    url += name;
    url.push_back('=');
    url += urlencode(value);
    separator = '&';
  };
  // This tests whether the filter was given, not its value: an absent one is left out, while false
  // is sent as "false".
  if (is_active) add("is_active", *is_active ? "true" : "false");
  if (os_family) add("os_family", *os_family);

  auto list = get_json_url<ListResp>(url);
  if (!list) return std::unexpected(std::move(list.error()));
  return std::move(list->devices);
}

// The host's id goes into the path and is checked for that; the viewer's id travels in the body as
// JSON text. The answer's value is dropped, so success means that parse_envelope reported no
// error.
std::expected<void, SessionError> ApiClient::trust_device(std::string_view host_device_id,
                                                          std::string_view viewer_device_id,
                                                          std::string_view expected_pubkey_hash,
                                                          const JsonValue& permissions) {
  struct Body {
    std::string_view viewer_device_id;
    std::string_view expected_pubkey_hash;
    const JsonValue& permissions;

    std::string to_json() const {
      return JsonObjectWriter()
          .text("viewer_device_id", viewer_device_id)
          .text("expected_pubkey_hash", expected_pubkey_hash)
          .value("permissions", permissions)
          .finish();
    }
  };
  if (!is_path_id(host_device_id)) return bad_path_id("POST", "/v1/rdp/devices/{}/trust");
  const Body body{viewer_device_id, expected_pubkey_hash, permissions};
  auto answer = post_json<JsonValue>(trust_path(host_device_id), body.to_json());
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

std::expected<void, SessionError> ApiClient::untrust_device(std::string_view host_device_id,
                                                            std::string_view viewer_device_id) {
  struct Body {
    std::string_view viewer_device_id;

    std::string to_json() const { return JsonObjectWriter().text("viewer_device_id", viewer_device_id).finish(); }
  };
  // The id is checked before the body is built, so a refused id sends nothing.
  if (!is_path_id(host_device_id)) return bad_path_id("DELETE", "/v1/rdp/devices/{}/trust");
  const Body body{viewer_device_id};
  auto answer = delete_json<JsonValue>(trust_path(host_device_id), body.to_json());
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

// The three optional values stay optional up to the JSON writer, which keeps an unknown byte count
// apart from a count of 0.
std::expected<void, SessionError> ApiClient::session_end(std::string_view session_id, std::string_view end_reason,
                                                         std::optional<std::string_view> ice_connection_type,
                                                         std::optional<std::uint64_t> total_bytes_in,
                                                         std::optional<std::uint64_t> total_bytes_out) {
  struct Body {
    std::string_view end_reason;
    std::optional<std::string_view> ice_connection_type;
    std::optional<std::uint64_t> total_bytes_in;
    std::optional<std::uint64_t> total_bytes_out;

    std::string to_json() const {
      return JsonObjectWriter()
          .text("end_reason", end_reason)
          .optional_text("ice_connection_type", ice_connection_type)
          .optional_number("total_bytes_in", total_bytes_in)
          .optional_number("total_bytes_out", total_bytes_out)
          .finish();
    }
  };
  if (!is_path_id(session_id)) return bad_path_id("DELETE", "/v1/rdp/sessions/{}");
  const Body body{end_reason, ice_connection_type, total_bytes_in, total_bytes_out};
  auto answer = delete_json<JsonValue>(fmt::format("/v1/rdp/sessions/{}", session_id), body.to_json());
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

}  // namespace kelpforge_rdp_session::api_client
