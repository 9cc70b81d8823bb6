// The device-factor commands. Their key source is not part of this build yet: they check
// their arguments and answer, as their errors do, with a text.

#include <fmt/format.h>

#include "kf_core/util/base64.hpp"
#include "lib/args.hpp"
#include "lib/commands/bodies.hpp"

namespace kelpforge_app_lib::commands {

namespace {

std::string not_available_text(std::string_view command) { return fmt::format("{} is not available yet", command); }

}  // namespace

void device_factor_public_key(kf_webview::Invoke& call) {
  call.responder.reject_text(not_available_text(call.command()));
}

void device_factor_sign(kf_webview::Invoke& call) {
  auto nonce = args::read_string(call, "nonceB64url");
  if (!nonce) return call.responder.reject_text(nonce.error());
  // The nonce is decoded before any key is touched.
  if (auto decoded = kf_core::util::base64url_decode(*nonce); !decoded) {
    return call.responder.reject_text(fmt::format("bad nonce: {}", decoded.error().message()));
  }
  call.responder.reject_text(not_available_text(call.command()));
}

}  // namespace kelpforge_app_lib::commands
