// The remote-desktop device commands. Their bodies are not part of this build yet: each reads
// its arguments exactly as its owner will (so argument failures already answer as they will),
// then answers the remote-desktop error "not yet implemented".

#include <fmt/format.h>

#include <initializer_list>

#include "kf_core/util/json.hpp"
#include "lib/args.hpp"
#include "rdp/error.hpp"
#include "lib/commands/bodies.hpp"

namespace kelpforge_app_lib::commands {

namespace {

namespace json = kf_core::util::json;
using Json = json::Value;
using Responder = kf_webview::Responder;

// The remote-desktop error for a command that is not here yet.
void answer_not_available(kf_webview::Invoke& call) {
  const rdp::error::RdpError error = rdp::error::RdpError::NotImplemented{fmt::format("{} is not available yet", call.command())};
  call.responder.reject(error.to_json());
}

// Reads the parameters in order; false (after answering the argument failure) on the first
// that fails.
struct Reader {
  kf_webview::Invoke& call;
  bool ok = true;

  Reader& string(std::string_view key) {
    if (ok) fail_on(args::read_string(call, key));
    return *this;
  }
  Reader& u32(std::string_view key) {
    if (ok) fail_on(args::read_u32(call, key));
    return *this;
  }
  Reader& value(std::string_view key) {
    if (ok) fail_on(args::read_value(call, key));
    return *this;
  }
  Reader& checked(std::string_view key, std::expected<void, std::string> (*check)(const Json&)) {
    if (!ok) return *this;
    auto member = args::member(call, key);
    if (!member) return fail(member.error());
    if (auto valid = check(**member); !valid) return fail(args::invalid_args_text(key, call.command(), valid.error()));
    return *this;
  }

  template <class T>
  void fail_on(const std::expected<T, std::string>& read) {
    if (!read) fail(read.error());
  }
  Reader& fail(const std::string& text) {
    ok = false;
    call.responder.reject_text(text);
    return *this;
  }
  void finish() {
    if (ok) answer_not_available(call);
  }
};

}  // namespace

void rdp_get_local_identity(kf_webview::Invoke& call) { Reader{call}.finish(); }

void rdp_untrust_device(kf_webview::Invoke& call) {
  Reader{call}.string("authToken").string("viewerDeviceId").string("hostDeviceId").finish();
}
void rdp_trust_device(kf_webview::Invoke& call) {
  Reader{call}
      .string("authToken")
      .string("viewerDeviceId")
      .string("hostDeviceId")
      .string("expectedPubkeyHash")
      .value("permissions")
      .finish();
}
void rdp_list_devices(kf_webview::Invoke& call) { Reader{call}.string("authToken").finish(); }
void rdp_register_self(kf_webview::Invoke& call) { Reader{call}.string("deviceName").string("authToken").finish(); }

}  // namespace kelpforge_app_lib::commands
