"use strict";
// Coding agents: the MCP server and hook registrations, and the test signal.
window.Vurn.register({
  id: "agents",
  title: "编程助手",
  async render(root) {
    const {t, el, act, show, statusLine, loadInto, list, pre} = window.Vurn;
    const status = statusLine();
    root.append(el("h1", {}, t("编程助手")), status);
    const states = el("div", {id: "agent-states"});
    root.append(states);
    const change = (client, target, action) =>
      act(status, "manage_mcp", {client, target, action}, () => window.Vurn.open("agents"));
    loadInto(states, "manage_mcp", {action: "status"}, (value, box) => {
      const entries = list(value, "clients");
      if (entries.length === 0) box.append(pre(value));
      for (const entry of entries) {
        const client = show(entry.client || entry.id);
        box.append(el("div", {class: "card"}, el("h2", {}, client), pre(entry),
          el("div", {class: "row"},
            el("button", {onclick: () => change(client, "mcp", "install")}, "MCP " + t("注册")),
            el("button", {onclick: () => change(client, "mcp", "remove")}, "MCP " + t("移除")),
            el("button", {onclick: () => change(client, "hook", "install")}, "Hook " + t("注册")),
            el("button", {onclick: () => change(client, "hook", "remove")}, "Hook " + t("移除")))));
      }
    });
    root.append(el("div", {class: "row"},
      el("button", {onclick: () => act(status, "agent_control", {change: {action: "test"}})}, t("发送测试信号"))));
  },
});
