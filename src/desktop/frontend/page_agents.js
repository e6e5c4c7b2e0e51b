"use strict";
// Coding agents: each agent's hook and MCP server, what VURN may do for the
// agents, the recent agent signals and the test signal.
window.Vurn.register({
  id: "agents",
  title: "编程助手",
  async render(root) {
    const V = window.Vurn;
    const {t, el, call, act, text, ago, word, card, statusLine, form, records, list} = V;
    const {status, snapshot} = await V.begin(root, t("编程助手"), "agents-status");
    if (!snapshot) return;
    if (V.locked(snapshot)) { root.append(V.unlockToSee()); return; }
    const reload = () => V.reload();
    const states = el("div", {id: "agent-states", class: "cards"});
    root.append(states);
    const names = {claude: "Claude Code", codex: "Codex", cursor: "Cursor"};
    const stateWords = {installed: t("已注册"), available: t("可以注册"), missing: t("未安装"), launcher: t("通过启动器使用"),
                        custom: t("自定义配置"), manual: t("需要手动配置"), invalid: t("配置无法读取")};
    // A data directory of no installed VURN (a development one) has no
    // console program to register: said calmly, the rest of the page works.
    const noPackage = (failure) => V.reasonText(failure).includes("No available VURN package");
    const draw = (report, box) => {
      for (const client of ["claude", "codex", "cursor"]) {
        const mcp = text(report && report[client]);
        const hook = report && report.hooks && report.hooks[client];
        const hookState = text(hook && hook.status);
        box.append(el("section", {class: "card", id: "agent-" + client}, el("h2", {}, names[client]),
          el("div", {class: "row"}, t("通知钩子："), el("strong", {id: "hook-state-" + client}, stateWords[hookState] || hookState)),
          el("div", {class: "row"}, hookState === "installed"
            ? el("button", {id: "hook-remove-" + client, onclick: () => act(status, "manage_mcp", {hook: {client, install: false}}, reload, t("已移除"))}, t("移除钩子"))
            : el("button", {class: "primary", id: "hook-install-" + client, onclick: () => act(status, "manage_mcp", {hook: {client, install: true}}, reload, t("已注册"))}, t("注册钩子"))),
          el("div", {class: "row"}, t("MCP 服务："), el("strong", {id: "mcp-state-" + client, "data-state": mcp}, stateWords[mcp] || mcp)),
          el("div", {class: "row"}, mcp === "installed"
            ? el("button", {id: "mcp-remove-" + client, onclick: () => act(status, "manage_mcp", {change: {client, install: false}}, reload, t("已移除"))}, t("移除 MCP"))
            : el("button", {id: "mcp-install-" + client, disabled: mcp === "missing" ? true : null,
                            onclick: () => act(status, "manage_mcp", {change: {client, install: true}}, reload, t("已注册"))}, t("注册 MCP")))));
      }
    };
    states.append(el("div", {class: "muted loading"}, t("加载中…")));
    call("manage_mcp", {}).then((report) => { states.replaceChildren(); draw(report, states); }, (failure) => {
      states.replaceChildren(noPackage(failure)
        ? el("section", {class: "card notice", id: "agent-no-package", role: "note"},
          el("p", {}, t("这个数据目录不属于已安装的 VURN（例如开发用的目录），所以不能在这里注册通知钩子和 MCP 服务：它们需要已安装的 VURN。")),
          el("p", {}, t("编程助手偏好、最近的信号和测试信号照常可用。")))
        : V.missed(failure, "manage_mcp"));
    });
    root.append(el("div", {class: "row"}, el("button", {id: "agent-test", onclick: () => act(status, "agent_control", {change: {action: "test"}}, null, t("测试信号已发送"))}, t("发送测试信号"))));

    const agents = (snapshot.settings && snapshot.settings.agents) || {};
    const prefs = form([
      {key: "announce_completion", label: t("编程助手完成任务时播报"), kind: "checkbox"},
      {key: "include_project", label: t("播报时说出项目名"), kind: "checkbox"},
      {key: "mcp_reminders", label: t("允许编程助手创建提醒"), kind: "checkbox"},
      {key: "mcp_playback", label: t("允许编程助手控制播报"), kind: "checkbox"},
      {key: "mcp_presence", label: t("允许编程助手查看在场状态"), kind: "checkbox"},
    ], agents, [el("button", {class: "primary", id: "agent-prefs-save", onclick: () => prefs.submit("update_settings",
      (v) => ({patch: {agents: {...agents, ...v}}, expected_revision: snapshot.settings_revision}), reload)}, t("保存"))], "agent-pref-");
    root.append(card(t("编程助手偏好"), prefs.node));

    // What a signal says happened; only a request for approval or input waits for the user.
    const kindWords = {started: t("已开始"), permission: t("请求你的授权"), answered: t("授权已答复"), input: t("需要你查看"),
                       finished: t("本轮已结束"), cancelled: t("本轮已中断"), failed: t("本轮出现错误"), ended: t("会话已结束"),
                       report: t("请求朗读"), test: t("测试信号")};
    const signalWord = (a) => {
      const said = kindWords[a.kind] || word(a.status);
      return a.pending && (a.kind === "permission" || a.kind === "input") ? said + " · " + t("等待你处理") : said;
    };
    const line = statusLine();
    root.append(card(t("最近的信号"), line, records([
      {label: t("助手"), value: (a) => names[a.client] || text(a.client)},
      {label: t("项目"), value: (a) => text(a.project)},
      {label: t("状态"), value: (a) => signalWord(a)},
      {label: t("时间"), value: (a) => ago(a.occurred_at)},
    ], list(snapshot.agents), {empty: t("还没有编程助手的信号。"), open: (a) => (a.can_focus
      ? act(line, "agent_control", {change: {action: "focus", id: a.id}}, null, t("已切换到终端"))
      : act(line, "agent_control", {change: {action: "dismiss", id: a.id}}, reload, t("已忽略"))), openLabel: t("处理")})));
  },
});
