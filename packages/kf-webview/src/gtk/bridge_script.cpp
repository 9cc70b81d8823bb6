#include "gtk/bridge_script.hpp"

#include <fmt/format.h>

#include "kf_core/util/base64.hpp"
#include "kf_core/util/json.hpp"

namespace kf_webview::gtk {
namespace {

namespace json = kf_core::util::json;

// The page side of the bridge. Placeholders: @HANDLER@, @DISPATCH@, @TOKEN@ (a JSON string).
constexpr std::string_view kBridgeTemplate = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers["@HANDLER@"];
  if (!channel || Object.prototype.hasOwnProperty.call(window, "__KELPFORGE__")) return;
  const post = channel.postMessage.bind(channel);
  const token = @TOKEN@;
  const listeners = new Map();
  let nextId = 1;

  const toBase64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };

  const invoke = (cmd, args) => {
    const message = { cmd: String(cmd), token };
    if (args instanceof ArrayBuffer) {
      message.bytes_b64 = toBase64(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      message.bytes_b64 = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      message.args = args === undefined ? {} : args;
    }
    let text;
    try {
      text = JSON.stringify(message);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(text).then((reply) => {
      const answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.value;
    });
  };

  const listen = (event, handler) => {
    if (typeof handler !== "function") return Promise.reject("listen expects a function");
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => {
      const forEvent = listeners.get(name);
      if (forEvent) forEvent.delete(id);
    });
  };

  const dispatch = (event, payload) => {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const [id, handler] of [...forEvent]) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, "__KELPFORGE__", { ...fixed, value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "@DISPATCH@", { ...fixed, value: dispatch });
})();
)JS";

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string bridge_script(std::string_view frame_token) {
  std::string script(kBridgeTemplate);
  replace_all(script, "@HANDLER@", kBridgeHandlerName);
  replace_all(script, "@DISPATCH@", kEventDispatchName);
  replace_all(script, "@TOKEN@", json::dump(json::Value(std::string(frame_token))));
  return script;
}

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text,
                                                               std::string_view frame_token) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected("invalid bridge message: " + parsed.error());
  const json::Value& message = *parsed;
  if (!message.is_object()) return std::unexpected(std::string("invalid bridge message: not an object"));

  BridgeMessage out;
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return std::unexpected(std::string("invalid bridge message: no command name"));
  }
  out.command = cmd->get<std::string>();

  if (auto bytes = message.find("bytes_b64"); bytes != message.end()) {
    if (!bytes->is_string()) return std::unexpected(std::string("invalid bridge message: bytes_b64"));
    auto decoded = kf_core::util::base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) return std::unexpected("invalid bridge message: bytes_b64: " + decoded.error().message());
    out.payload = std::move(*decoded);
  } else if (auto args = message.find("args"); args != message.end()) {
    out.payload = *args;
  } else {
    out.payload = json::Value::object();
  }

  auto token = message.find("token");
  out.from_bridge_object = !frame_token.empty() && token != message.end() && token->is_string() &&
                           token->get_ref<const std::string&>() == frame_token;
  return out;
}

std::string bridge_reply(const Answer& answer) {
  std::string reply = answer.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
  reply += answer.json.empty() ? "null" : answer.json;
  reply += '}';
  return reply;
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.{0} && window.{0}({1}, {2});", kEventDispatchName,
                     json::dump(json::Value(std::string(event))), payload_json.empty() ? "null" : payload_json);
}

}  // namespace kf_webview::gtk
