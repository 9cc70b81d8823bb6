/*
 * Builds the script that gives a page its bridge object, and translates the texts that pass
 * between page and program. For a call, the script posts a message, parse_bridge_message turns it
 * into a command and payload, and bridge_reply wraps the answer that settles the page's promise.
 * Events go one way, as a script that calls the page-side dispatch function. The functions keep no
 * state, so the caller must pass the same names for injection and event delivery, and the same
 * frame token for injection and parsing.
 */
#include "gtk/bridge_script.hpp"

#include <fmt/format.h>

#include "kf_core/util/base64.hpp"
#include "kf_core/util/json.hpp"

namespace kf_webview::gtk {
namespace {

namespace json = kf_core::util::json;

// The page side of the bridge. Placeholders: @OBJECT@, @HANDLER@, @DISPATCH@, @TOKEN@ (a JSON
// string).
//
// The script runs at document start, before any script of the page. Every built-in it calls
// later is taken now and called through Reflect.apply, and the message text is put together
// from strings alone: a page script that replaces JSON.stringify, a prototype's method or
// setter, or Promise.prototype.then sees at most what the page passed in itself, never the
// token. The token lives in this closure only; no function or object the page can reach
// holds it.
constexpr std::string_view kBridgeTemplate = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers["@HANDLER@"];
  if (!channel || Object.prototype.hasOwnProperty.call(window, "@OBJECT@")) return;

  const apply = Reflect.apply;
  const postMessage = channel.postMessage;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const fromCharCode = String.fromCharCode;
  const base64 = window.btoa;
  const PromiseType = Promise;
  const promiseReject = Promise.reject;
  const promiseResolve = Promise.resolve;
  const promiseThen = Promise.prototype.then;
  const Uint8ArrayType = Uint8Array;
  const typedArrayProto = Object.getPrototypeOf(Uint8Array.prototype);
  const subarray = typedArrayProto.subarray;
  const typedLength = Object.getOwnPropertyDescriptor(typedArrayProto, "length").get;
  const bufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get;
  const isView = ArrayBuffer.isView;
  const viewBuffer = Object.getOwnPropertyDescriptor(typedArrayProto, "buffer").get;
  const dataViewBuffer = Object.getOwnPropertyDescriptor(DataView.prototype, "buffer").get;
  const MapType = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapHas = Map.prototype.has;
  const mapDelete = Map.prototype.delete;
  const mapForEach = Map.prototype.forEach;
  const consoleError = console.error;
  const theConsole = console;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;

  const tokenMember = ',"token":' + stringify(@TOKEN@);
  const listeners = new MapType();
  let nextId = 1;

  const isArrayBuffer = (value) => {
    try {
      apply(bufferLength, value, []);
      return true;
    } catch (_) {
      return false;
    }
  };

  // The bytes of an ArrayBuffer or of any view on one, as a fresh Uint8Array.
  const bytesOf = (value) => {
    if (isArrayBuffer(value)) return new Uint8ArrayType(value);
    let buffer;
    try {
      buffer = apply(viewBuffer, value, []);
    } catch (_) {
      buffer = apply(dataViewBuffer, value, []);
    }
    return new Uint8ArrayType(buffer, value.byteOffset, value.byteLength);
  };

  const toBase64 = (bytes) => {
    let text = "";
    const length = apply(typedLength, bytes, []);
    for (let i = 0; i < length; i += 0x8000) {
      text += apply(fromCharCode, null, apply(subarray, bytes, [i, i + 0x8000]));
    }
    return apply(base64, window, [text]);
  };

  const invoke = (cmd, args) => {
    let text;
    try {
      text = '{"cmd":' + stringify(toText(cmd)) + tokenMember;
      if (isArrayBuffer(args) || apply(isView, null, [args])) {
        text += ',"bytes_b64":' + stringify(toBase64(bytesOf(args)));
      } else {
        const json = args === undefined ? "{}" : stringify(args);
        if (typeof json === "string") text += ',"args":' + json;
      }
      text += "}";
    } catch (error) {
      return apply(promiseReject, PromiseType, [toText(error)]);
    }
    return apply(promiseThen, apply(postMessage, channel, [text]), [(reply) => {
      const answer = parse(reply);
      if (answer.ok) return answer.value;
      throw answer.value;
    }]);
  };

  const listen = (event, handler) => {
    if (typeof handler !== "function") return apply(promiseReject, PromiseType, ["listen expects a function"]);
    const name = toText(event);
    const id = nextId++;
    if (!apply(mapHas, listeners, [name])) apply(mapSet, listeners, [name, new MapType()]);
    apply(mapSet, apply(mapGet, listeners, [name]), [id, handler]);
    return apply(promiseResolve, PromiseType, [() => {
      const forEvent = apply(mapGet, listeners, [name]);
      if (forEvent) apply(mapDelete, forEvent, [id]);
    }]);
  };

  const dispatch = (event, payload) => {
    const forEvent = apply(mapGet, listeners, [event]);
    if (!forEvent) return;
    const handlers = [];
    apply(mapForEach, forEvent, [(handler, id) => { handlers[handlers.length] = [id, handler]; }]);
    for (let i = 0; i < handlers.length; ++i) {
      const id = handlers[i][0];
      const handler = handlers[i][1];
      try {
        handler({ event, id, payload });
      } catch (error) {
        apply(consoleError, theConsole, [error]);
      }
    }
  };

  const fixed = { enumerable: false, configurable: false, writable: false };
  defineProperty(window, "@OBJECT@", { ...fixed, value: freeze({ invoke, listen }) });
  defineProperty(window, "@DISPATCH@", { ...fixed, value: dispatch });
})();
)JS";

// The search resumes after the inserted text, so a replacement that contains the searched text
// cannot loop: replacing "a" by "aa" in "a" gives "aa", and the next search starts at 2 and finds
// nothing. The searched text must not be empty, as that would match at every position.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

// The three names go into the template unescaped, inside quoted strings, so they must be script
// identifiers; a quote in one would end the string early.
std::string bridge_script(const BridgeNames& names, std::string_view frame_token) {
  std::string script(kBridgeTemplate);
  replace_all(script, "@OBJECT@", names.object);
  replace_all(script, "@HANDLER@", names.handler);
  replace_all(script, "@DISPATCH@", names.event_dispatch);
  // Dumping the token as JSON adds the quotes and escapes that make it a script string. It is
  // filled in last, so a token that happened to contain another placeholder would stay as it is.
  replace_all(script, "@TOKEN@", json::dump(json::Value(std::string(frame_token))));
  return script;
}

// Malformed text is an error, but a missing or wrong token is not: the message is still returned,
// with from_bridge_object false, and the caller must check that flag.
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text,
                                                               std::string_view frame_token) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected("invalid bridge message: " + parsed.error());
  const json::Value& message = *parsed;
  if (!message.is_object()) return std::unexpected(std::string("invalid bridge message: not an object"));

  BridgeMessage out;
  auto cmd = message.find("cmd");
  // The name must be a string, but an empty one passes here; whether the command exists is not
  // checked at this point.
  if (cmd == message.end() || !cmd->is_string()) {
    return std::unexpected(std::string("invalid bridge message: no command name"));
  }
  out.command = cmd->get<std::string>();

  // Bytes take precedence when a message has both members. "AQI=" becomes a payload of the two
  // bytes 1 and 2, while text that does not decode fails the whole message instead of falling back
  // to args.
  if (auto bytes = message.find("bytes_b64"); bytes != message.end()) {
    if (!bytes->is_string()) return std::unexpected(std::string("invalid bridge message: bytes_b64"));
    auto decoded = kf_core::util::base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) return std::unexpected("invalid bridge message: bytes_b64: " + decoded.error().message());
    out.payload = std::move(*decoded);
  } else if (auto args = message.find("args"); args != message.end()) {
    // Taken as it stands, whatever its JSON type, so later code must not assume an object.
    out.payload = *args;
  } else {
    // The script leaves args out when JSON.stringify yields no text, as for a function. An empty
    // object lets such a call be handled as one without arguments.
    out.payload = json::Value::object();
  }

  auto token = message.find("token");
  // The test for an empty expected token comes first, so a message with an empty token cannot
  // match when no token was given.
  out.from_bridge_object = !frame_token.empty() && token != message.end() && token->is_string() &&
                           token->get_ref<const std::string&>() == frame_token;
  return out;
}

// The script returns the value when ok is true and throws it otherwise, so the page's promise
// resolves or rejects with it. A successful answer of 3 gives {"ok":true,"value":3}.
std::string bridge_reply(const Answer& answer) {
  std::string reply = answer.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
  // The answer is inserted without escaping, so it must already be complete JSON. Empty text would
  // leave the member without a value and break the page's parse, hence null.
  reply += answer.json.empty() ? "null" : answer.json;
  reply += '}';
  return reply;
}

// Calling through "window.D && window.D(...)" makes delivery do nothing in a page where the script
// did not define the function. With dispatch name D, event "tick" and payload {"n":1}, the result
// is: window.D && window.D("tick", {"n":1});
std::string event_delivery_script(const BridgeNames& names, std::string_view event, std::string_view payload_json) {
  // The event name is dumped as JSON so that quotes in it stay inside the string. The payload is
  // pasted as an expression and must already be JSON text.
  return fmt::format("window.{0} && window.{0}({1}, {2});", names.event_dispatch,
                     json::dump(json::Value(std::string(event))), payload_json.empty() ? "null" : payload_json);
}

}  // namespace kf_webview::gtk
