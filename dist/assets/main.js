// The desktop page: finds the command bridge that the application injects into every web
// view, shows the environment the build was made for, and lists the deep links it was opened
// with and those it receives later.
"use strict";

(function () {
  const bridge = window.__KELPFORGE__;

  function byId(id) {
    return document.getElementById(id);
  }

  function setStatus(text, kind) {
    const status = byId("bridge-status");
    status.textContent = text;
    status.className = "status " + kind;
  }

  function describeError(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    try {
      return JSON.stringify(error);
    } catch (_) {
      return String(error);
    }
  }

  function showEnvironment(config) {
    const table = byId("env-table");
    const body = table.tBodies[0];
    body.replaceChildren();
    for (const [key, value] of Object.entries(config || {})) {
      const row = body.insertRow();
      const name = document.createElement("th");
      name.scope = "row";
      name.textContent = key;
      row.appendChild(name);
      row.insertCell().textContent = typeof value === "string" ? value : JSON.stringify(value);
    }
    table.hidden = false;
    byId("env-message").textContent = "";
  }

  function showEnvironmentError(error) {
    const message = byId("env-message");
    message.textContent = "get_env_config failed: " + describeError(error);
    message.className = "error";
  }

  // The event's payload is the list of links; a listener may be handed the payload itself or
  // an event record that carries it.
  function linksOf(received) {
    const payload =
      received && !Array.isArray(received) && typeof received === "object" && "payload" in received
        ? received.payload
        : received;
    if (Array.isArray(payload)) return payload.map(String);
    return payload === undefined || payload === null ? [] : [String(payload)];
  }

  function showDeepLinks(received) {
    const links = linksOf(received);
    if (links.length === 0) return;
    byId("links-empty").hidden = true;
    const list = byId("links-list");
    const at = new Date().toLocaleTimeString();
    for (const link of links) {
      const item = document.createElement("li");
      const time = document.createElement("time");
      time.textContent = at;
      const code = document.createElement("code");
      code.textContent = link;
      item.append(time, " ", code);
      list.appendChild(item);
    }
  }

  function start() {
    if (!bridge || typeof bridge.invoke !== "function") {
      setStatus("No desktop bridge: this page runs outside the Kelpforge application.", "absent");
      byId("env-message").textContent = "The environment comes from the desktop application.";
      return;
    }
    setStatus("Running inside the Kelpforge desktop application.", "present");

    const listening =
      typeof bridge.listen === "function"
        ? Promise.resolve()
            .then(() => bridge.listen("deep-link-received", showDeepLinks))
            .catch((error) => {
              byId("links-empty").textContent = "Cannot listen for deep links: " + describeError(error);
            })
        : Promise.resolve();
    // A link that started the application was reported before this page listened: ask for the
    // links it was opened with once the listener stands, so that none falls between the two.
    listening
      .then(() => bridge.invoke("plugin:deep-link|get_current", {}))
      .then(showDeepLinks, (error) => {
        byId("links-empty").textContent =
          "Cannot read the links Kelpforge was opened with: " + describeError(error);
      });

    Promise.resolve()
      .then(() => bridge.invoke("get_env_config", {}))
      .then(showEnvironment, showEnvironmentError);
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
