#pragma once
// Unwrapping one answer of the service: the complete body text, after it was read under
// the size cap, turned into the expected data or a SessionError.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "kelpforge_rdp_session/api/session_error.hpp"
#include "kelpforge_rdp_session/api_client/records.hpp"
#include "kelpforge_rdp_session/api_client/text.hpp"

namespace kelpforge_rdp_session::api_client {

// The largest answer body accepted, and the most bytes of a body without an envelope that
// an error message quotes.
inline constexpr std::size_t MAX_RESPONSE_BYTES = 1'048'576;
inline constexpr std::size_t ERROR_EXCERPT_BYTES = 256;

// "404 Not Found": the three-digit status, a blank and its standard reason phrase, or
// "<unknown status code>" for a number that has none.
std::string status_text(int status);

namespace detail {
// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence
// from index I" for the first invalid sequence; nothing for valid UTF-8.
[[nodiscard]] std::optional<std::string> utf8_error(std::string_view text);
api::SessionError api_failure(std::string text);
}  // namespace detail

// The body of one answer (any HTTP status) unwrapped into T:
// - a body that is not UTF-8: "read body: invalid utf-8: ...";
// - an envelope: its data when "success" is true ("api: success=true but no data field"
//   without one), the service's error as SessionError::ApiCoded when it is false
//   ("api: success=false with no error envelope (<status>)" without one); the status
//   plays no part;
// - anything else: "api: HTTP <status>: <excerpt>" for a status outside 2xx; for a 2xx
//   status the whole body read as a bare T, or "api: decode <reader's message>". A generic
//   JSON T (data the caller drops) is never read bare: any JSON would pass for it, so a
//   2xx answer that is no proper envelope fails with the envelope reader's message.
template <class T>
std::expected<T, api::SessionError> parse_envelope(int status, std::string_view body) {
  if (auto bad = detail::utf8_error(body)) {
    return std::unexpected(detail::api_failure("read body: invalid utf-8: " + *bad));
  }
  auto parsed = kf_core::util::json::parse_strict(body);
  std::string not_an_envelope;
  if (parsed) {
    auto envelope = Envelope<T>::from_json(*parsed);
    if (!envelope) {
      not_an_envelope = std::move(envelope.error());
    } else {
      if (envelope->success) {
        if (!envelope->data) return std::unexpected(detail::api_failure("api: success=true but no data field"));
        return std::move(*envelope->data);
      }
      if (envelope->error) {
        return std::unexpected(
            api::SessionError(api::SessionError::ApiCoded{std::move(envelope->error->code),
                                                          std::move(envelope->error->message)}));
      }
      return std::unexpected(
          detail::api_failure("api: success=false with no error envelope (" + status_text(status) + ")"));
    }
  }
  if (status < 200 || status > 299) {
    return std::unexpected(
        detail::api_failure("api: HTTP " + status_text(status) + ": " + truncate(body, ERROR_EXCERPT_BYTES)));
  }
  if (!parsed) return std::unexpected(detail::api_failure("api: decode " + parsed.error()));
  if constexpr (std::is_same_v<T, JsonValue>) {
    return std::unexpected(detail::api_failure("api: decode " + not_an_envelope));
  } else {
    auto bare = decode_json<T>(*parsed);
    if (!bare) return std::unexpected(detail::api_failure("api: decode " + bare.error()));
    return std::move(*bare);
  }
}

}  // namespace kelpforge_rdp_session::api_client
