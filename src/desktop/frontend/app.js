// The page interface: commands through invoke, changes through "vurn:changed".
"use strict";

// Calls a native command; resolves with its value, rejects with its text.
function invoke(name, args) {
  return window.vurn.invoke(name, args === undefined ? {} : args);
}
window.vurnInvoke = invoke;

const connectionTexts = {
  connecting: "正在连接服务…",
  connected: "已连接服务",
  lost: "与服务的连接已断开，正在重试…",
};

function showConnection(state) {
  const element = document.getElementById("connection");
  element.dataset.state = state;
  element.textContent = connectionTexts[state];
}

window.addEventListener("vurn:changed", (event) => {
  const detail = event.detail || {};
  if (detail.resync_required === true) showConnection("connected");
  else if (detail.connection_lost === true) showConnection("lost");
  else if (typeof detail.window_visible === "boolean") {
    document.getElementById("window").dataset.visible = String(detail.window_visible);
  }
});

// Links leave through the desktop's browser, never in this window.
document.addEventListener("click", (event) => {
  const link = event.target.closest ? event.target.closest("a[href]") : null;
  if (!link) return;
  event.preventDefault();
  invoke("open_external_link", { url: link.href }).catch(() => {});
});
