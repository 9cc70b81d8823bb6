// Runs inside the main window's page (the body of an async function); returns what it saw.
const bridge = window.__KELPFORGE__;
const settle = (promise) => promise.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value: String(value) }));
const out = {};
out.hasBridge = typeof bridge === "object" && typeof bridge.invoke === "function";
out.env = await settle(bridge.invoke("get_env_config"));
out.envText = out.env.ok ? JSON.stringify(out.env.value) : "";
out.envWithBytes = await settle(bridge.invoke("get_env_config", new Uint8Array([1, 2, 3])));
out.unknown = await settle(bridge.invoke("get_env_confiG"));
out.missingArg = await settle(bridge.invoke("fs_stat", {}));
out.outOfRange = await settle(bridge.invoke("rdp_hoist_resize", { hoistId: "a", w: -1 }));
out.pluginAllowed = await settle(bridge.invoke("plugin:app|version", {}));
out.pluginUnknown = await settle(bridge.invoke("plugin:nope|nothing", {}));

// A message that does not come through the top frame's bridge object is refused.
const handler = window.webkit.messageHandlers.kelpforgeBridge;
const direct = (target, message) =>
  settle(target.postMessage(JSON.stringify(message)).then((reply) => {
    const answer = JSON.parse(reply);
    if (answer.ok) return answer.value;
    throw answer.value;
  }));
out.forgedToken = await direct(handler, { cmd: "get_env_config", args: {}, token: "guess" });

// A hostile script of the top frame replaces the built-ins the bridge could call, and setters
// and toJSON on Object.prototype, and looks for the frame token (48 hex digits) in everything
// it is handed. The calls still work and it sees nothing of the token.
{
  const seen = [];
  let looking = false;
  const looksLikeToken = (value) => {
    if (looking) return false;  // the hooks below run inside this look too
    looking = true;
    let text = "";
    try {
      text = typeof value === "string" ? value : Object.keys(Object(value)).join(",") + "|" + original.stringify(value);
    } catch (_) {
    } finally {
      looking = false;
    }
    return /[0-9a-f]{48}/.test(text) || /(^|,|")token("|,|\|)/.test(text);
  };
  const original = {
    stringify: JSON.stringify, parse: JSON.parse, String, fromCharCode: String.fromCharCode, btoa: window.btoa,
    apply: Function.prototype.apply, call: Function.prototype.call, bind: Function.prototype.bind,
    then: Promise.prototype.then, concat: String.prototype.concat, isView: ArrayBuffer.isView,
    subarray: Uint8Array.prototype.subarray, reflectApply: Reflect.apply,
  };
  const watch = (where, fn) => function (...args) {
    if (looksLikeToken(this)) seen.push(where + " this");
    for (const a of args) if (looksLikeToken(a)) seen.push(where);
    return original.reflectApply(fn, this, args);
  };
  const traps = ["token", "cmd", "args", "bytes_b64"];
  JSON.stringify = watch("JSON.stringify", original.stringify);
  JSON.parse = watch("JSON.parse", original.parse);
  window.String = watch("String", original.String);
  String.fromCharCode = watch("String.fromCharCode", original.fromCharCode);
  window.btoa = watch("btoa", original.btoa);
  Function.prototype.apply = watch("Function.prototype.apply", original.apply);
  Function.prototype.call = watch("Function.prototype.call", original.call);
  Function.prototype.bind = watch("Function.prototype.bind", original.bind);
  Promise.prototype.then = watch("Promise.prototype.then", original.then);
  String.prototype.concat = watch("String.prototype.concat", original.concat);
  ArrayBuffer.isView = watch("ArrayBuffer.isView", original.isView);
  Uint8Array.prototype.subarray = watch("subarray", original.subarray);
  Reflect.apply = watch("Reflect.apply", original.reflectApply);
  for (const name of traps) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      get() { if (looksLikeToken(this)) seen.push("get " + name); return undefined; },
      set(v) {
        if (looksLikeToken(this) || looksLikeToken(v)) seen.push("set " + name);
        Object.defineProperty(this, name, { value: v, writable: true, enumerable: true, configurable: true });
      },
    });
  }
  Object.defineProperty(Object.prototype, "toJSON", {
    configurable: true,
    value: function () { if (looksLikeToken(this)) seen.push("toJSON"); return this; },
  });
  const calls = [
    bridge.invoke("get_env_config", { probe: 1 }),
    bridge.invoke("get_env_config", new Uint8Array([1, 2, 3])),
    bridge.invoke("get_env_config", new Uint8Array([9, 1, 2, 3]).subarray(1)),
    bridge.invoke("get_env_config"),
  ];
  const sources = [bridge.invoke, bridge.listen, window.__KELPFORGE_DISPATCH_EVENT__].map((f) => Function.prototype.toString.call(f));
  for (const text of sources) if (looksLikeToken(text)) seen.push("function source");
  // Put everything back before awaiting.
  JSON.stringify = original.stringify;
  JSON.parse = original.parse;
  window.String = original.String;
  String.fromCharCode = original.fromCharCode;
  window.btoa = original.btoa;
  Function.prototype.apply = original.apply;
  Function.prototype.call = original.call;
  Function.prototype.bind = original.bind;
  Promise.prototype.then = original.then;
  String.prototype.concat = original.concat;
  ArrayBuffer.isView = original.isView;
  Uint8Array.prototype.subarray = original.subarray;
  Reflect.apply = original.reflectApply;
  for (const name of [...traps, "toJSON"]) delete Object.prototype[name];
  const answers = await Promise.all(calls.map(settle));
  out.hostileSeen = seen;
  out.hostileCallsOk = answers.every((a) => a.ok && JSON.stringify(a.value) === out.envText);
  out.hostileAnswers = answers;
}

// A sub-frame of our own origin gets no bridge object and cannot reach the commands.
const frame = document.createElement("iframe");
frame.src = "/frame-check";
const loaded = new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
document.body.appendChild(frame);
await loaded;
out.frameBridge = typeof frame.contentWindow.__KELPFORGE__;
const frameHandlers = frame.contentWindow.webkit && frame.contentWindow.webkit.messageHandlers;
out.frameDirect = frameHandlers && frameHandlers.kelpforgeBridge
  ? await direct(frameHandlers.kelpforgeBridge, { cmd: "get_env_config", args: {} })
  : { ok: false, value: "no handler in the sub-frame" };
frame.remove();

// Sub-frames from a host the policy's frame sources name load (the harness's peer stands in
// for every host and its probe page reports back); one from a host it does not name stays empty.
if (typeof frameHosts !== "undefined") {
  const reports = [];
  const onMessage = (event) => reports.push(event.data);
  window.addEventListener("message", onMessage);
  const frames = [frameHosts.allowed, frameHosts.refused].map((host) => {
    const f = document.createElement("iframe");
    f.src = `https://${host}/frame-probe`;
    document.body.appendChild(f);
    return f;
  });
  const deadline = Date.now() + 20000;
  while (!reports.some((r) => r && r.host === frameHosts.allowed) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await new Promise((resolve) => setTimeout(resolve, 1500));  // time for the other to report, were it loaded
  window.removeEventListener("message", onMessage);
  for (const f of frames) f.remove();
  out.frameReports = reports;
}

// Pages never open windows of their own.
out.windowOpen = window.open("https://example.com/") === null;
return out;
