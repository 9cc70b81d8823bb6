// The device-factor commands: the key source of this composition (its credential store and
// enclave, registered as shared state at composition) and the bodies of device_factor.

#include "device_factor/commands.hpp"

#include "device_factor/key_sources.hpp"
#include "kf_webview/command_args.hpp"
#include "lib/commands/bodies.hpp"

namespace kelpforge_app_lib::commands {

namespace args = kf_webview::args;

namespace {

std::shared_ptr<device_factor::KeySources> key_sources(kf_webview::Invoke& call) {
  auto sources = call.app.state<device_factor::KeySources>();
  if (!sources) call.responder.reject_text(missing_state_text(call.command()));
  return sources;
}

}  // namespace

void device_factor_public_key(kf_webview::Invoke& call) {
  auto sources = key_sources(call);
  if (!sources) return;
  // Held until the answer: no other process creates a key or fingerprint meanwhile.
  const auto held = sources->lock();
  if (!held) return call.responder.reject_text(held.error().message());
  auto store = sources->store();
  auto info = device_factor::device_factor_public_key(sources->deps(*store));
  if (!info) return call.responder.reject_text(info.error().message());
  nlohmann::ordered_json value = *info;
  call.responder.resolve(value);
}

void device_factor_sign(kf_webview::Invoke& call) {
  auto nonce = args::read_string(call, "nonceB64url");
  if (!nonce) return call.responder.reject_text(nonce.error());
  auto sources = key_sources(call);
  if (!sources) return;
  const auto held = sources->lock();
  if (!held) return call.responder.reject_text(held.error().message());
  auto store = sources->store();
  auto signature = device_factor::device_factor_sign(sources->deps(*store), *nonce);
  if (!signature) return call.responder.reject_text(signature.error().message());
  call.responder.resolve(nlohmann::json(*signature));
}

}  // namespace kelpforge_app_lib::commands
