// Unwrapping service answers on arbitrary bytes and statuses: no crash and no throw; every
// failure is one of the client's own texts, and the quoted excerpt of a body stays within
// its bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "kelpforge_rdp_session/api_client/envelope.hpp"

namespace {

using kelpforge_rdp_session::api::SessionError;
namespace client = kelpforge_rdp_session::api_client;

template <class T>
void check(int status, std::string_view body) {
  const auto result = client::parse_envelope<T>(status, body);
  if (result) return;
  const SessionError& error = result.error();
  if (error.is<SessionError::ApiCoded>()) return;
  const auto* failure = std::get_if<SessionError::Api>(&error.value());
  if (failure == nullptr) std::abort();
  const std::string& text = failure->text;
  const bool known = text.starts_with("read body: invalid utf-8: ") || text.starts_with("api: decode ") ||
                     text.starts_with("api: HTTP ") || text == "api: success=true but no data field" ||
                     text.starts_with("api: success=false with no error envelope (");
  if (!known) std::abort();
  if (text.starts_with("api: HTTP ") && text.size() > 32 + 256 + 3 + 10) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int status = (data[0] | (data[1] << 8)) % 1000;  // also statuses no server sends
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  check<client::ListResp>(status, body);
  check<client::RegisterResult>(status, body);
  check<client::JsonValue>(status, body);
  const std::string cut = client::truncate(body, data[0]);
  if (cut.size() > static_cast<std::size_t>(data[0]) + 3) std::abort();
  (void)client::urlencode(body);
  return 0;
}
