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

// Pages never open windows of their own.
out.windowOpen = window.open("https://example.com/") === null;
return out;
