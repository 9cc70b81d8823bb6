// The remote-desktop commands. Their bodies are not part of this build yet: each reads its
// arguments exactly as its owner will (so argument failures already answer as they will),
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

enum class FieldType { String, OptionalString, OptionalU64 };
struct Field {
  std::string_view name;
  FieldType type;
};

// A record given as a JSON object (members by name, others ignored) or as an array of the
// values in field order.
std::expected<void, std::string> check_record(const Json& value, std::string_view record,
                                              std::initializer_list<Field> fields) {
  if (!value.is_object() && !value.is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct {}", json::describe(value), record));
  }
  if (value.is_array() && value.size() > fields.size()) {
    return std::unexpected(
        fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), record, fields.size()));
  }
  std::size_t index = 0;
  for (const auto& field : fields) {
    const Json* member = nullptr;
    if (value.is_object()) {
      if (auto it = value.find(field.name); it != value.end()) member = &*it;
    } else if (index < value.size()) {
      member = &value[index];
    }
    ++index;
    const bool optional = field.type != FieldType::String;
    if (!member || (optional && member->is_null())) {
      if (optional) continue;
      if (value.is_array()) {
        return std::unexpected(
            fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), record, fields.size()));
      }
      return std::unexpected(fmt::format("missing field `{}`", field.name));
    }
    std::expected<void, std::string> ok;
    if (field.type == FieldType::OptionalU64) {
      if (auto read = json::read_u64(*member); !read) ok = std::unexpected(read.error());
    } else if (auto read = json::read_string(*member); !read) {
      ok = std::unexpected(read.error());
    }
    if (!ok) return ok;
  }
  return {};
}

std::expected<void, std::string> check_manifest(const Json& value) {
  if (!value.is_array()) return std::unexpected(fmt::format("invalid type: {}, expected a sequence", json::describe(value)));
  for (const auto& item : value) {
    auto ok = check_record(item, "DraggedFileInfo",
                           {{"file_id", FieldType::String},
                            {"name", FieldType::String},
                            {"size", FieldType::OptionalU64},
                            {"mime", FieldType::OptionalString}});
    if (!ok) return ok;
  }
  return {};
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

std::expected<void, std::string> check_viewer_args(const Json& value) {
  return check_record(value, "StartViewerSessionArgs",
                      {{"host_device_id", FieldType::String},
                       {"expected_pubkey_hash", FieldType::String},
                       {"viewer_user_id", FieldType::String},
                       {"viewer_device_id", FieldType::String},
                       {"signaling_session_id", FieldType::String},
                       {"want_window_id", FieldType::OptionalString}});
}

std::expected<void, std::string> check_host_args(const Json& value) {
  return check_record(value, "StartHostSessionArgs",
                      {{"viewer_device_id", FieldType::String},
                       {"viewer_user_id", FieldType::String},
                       {"viewer_pubkey_hash", FieldType::String},
                       {"signaling_session_id", FieldType::String}});
}

}  // namespace

void rdp_service_status(kf_webview::Invoke& call) { Reader{call}.finish(); }
void rdp_service_install(kf_webview::Invoke& call) { Reader{call}.finish(); }
void rdp_service_uninstall(kf_webview::Invoke& call) { Reader{call}.finish(); }
void rdp_list_capture_sources(kf_webview::Invoke& call) { Reader{call}.finish(); }
void rdp_hoist_close_all(kf_webview::Invoke& call) { Reader{call}.finish(); }
void rdp_get_local_identity(kf_webview::Invoke& call) { Reader{call}.finish(); }

void rdp_viewer_start_native_drag(kf_webview::Invoke& call) {
  Reader{call}.string("dragId").checked("manifest", check_manifest).finish();
}
void rdp_viewer_end_native_drag(kf_webview::Invoke& call) { Reader{call}.string("dragId").string("outcome").finish(); }
void rdp_hoist_create_window(kf_webview::Invoke& call) {
  Reader{call}.string("sessionId").string("hoistId").u32("initialW").u32("initialH").string("title").finish();
}
void rdp_hoist_resize(kf_webview::Invoke& call) { Reader{call}.string("hoistId").u32("w").u32("h").finish(); }
void rdp_hoist_destroy_window(kf_webview::Invoke& call) { Reader{call}.string("hoistId").finish(); }
void rdp_end_session(kf_webview::Invoke& call) {
  Reader{call}.string("authToken").string("sessionId").string("endReason").finish();
}
void rdp_start_viewer_session(kf_webview::Invoke& call) {
  Reader{call}.string("authToken").checked("args", check_viewer_args).finish();
}
void rdp_start_host_session(kf_webview::Invoke& call) {
  Reader{call}.string("authToken").checked("args", check_host_args).finish();
}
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
