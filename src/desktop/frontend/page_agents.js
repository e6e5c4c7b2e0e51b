"use strict";
// Coding agents: the console program as MCP server and hook of each agent,
// and the test signal.
window.Vurn.register({
  id: "agents",
  title: "编程助手",
  async render(root) {
    const {t, el, act, show, statusLine, loadInto, pre} = window.Vurn;
    const status = statusLine();
    status.id = "agents-status";
    root.append(el("h1", {}, t("编程助手")), status);
    const states = el("div", {id: "agent-states"});
    root.append(states);
    const reload = () => window.Vurn.open("agents");
    loadInto(states, "manage_mcp", {}, (report, box) => {
      for (const client of ["claude", "codex", "cursor"]) {
        const state = show(report && report[client]);
        box.append(el("div", {class: "card"}, el("h2", {}, client),
          el("div", {class: "row"}, "MCP: ", el("span", {id: "mcp-state-" + client}, state)),
          el("div", {class: "row"},
            el("button", {id: "mcp-install-" + client,
                          onclick: () => act(status, "manage_mcp", {change: {client, install: true}}, reload)}, "MCP " + t("注册")),
            el("button", {onclick: () => act(status, "manage_mcp", {change: {client, install: false}}, reload)}, "MCP " + t("移除")),
            el("button", {onclick: () => act(status, "manage_mcp", {hook: {client, install: true}}, reload)}, "Hook " + t("注册")),
            el("button", {onclick: () => act(status, "manage_mcp", {hook: {client, install: false}}, reload)}, "Hook " + t("移除")))));
      }
      box.append(el("h2", {}, "Hook"), pre(report && report.hooks));
    });
    root.append(el("div", {class: "row"},
      el("button", {id: "agent-test", onclick: () => act(status, "agent_control", {change: {action: "test"}})}, t("发送测试信号"))));
  },
});
