#pragma once
// Answers a remote-desktop call with its body's result: the result's JSON form (null for
// none), or the RdpError object {"code","hint","message"}.

#include <expected>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "kf_webview/invoke.hpp"
#include "rdp/error.hpp"

namespace kelpforge_app_lib::commands {

template <class T>
void answer_rdp(kf_webview::Invoke& call, const std::expected<T, rdp::error::RdpError>& result) {
  if (!result) return call.responder.reject(result.error().to_json());
  if constexpr (std::is_void_v<T>) {
    call.responder.resolve_null();
  } else {
    const nlohmann::ordered_json value = *result;
    call.responder.resolve(value);
  }
}

}  // namespace kelpforge_app_lib::commands
