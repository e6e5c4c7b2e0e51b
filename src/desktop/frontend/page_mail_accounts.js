"use strict";
// Mail accounts: the set-up of one account (draft, password, test or save)
// and the mail sources.
window.Vurn.register({
  id: "mail-accounts",
  title: "邮件账户",
  async render(root) {
    const {t, el, call, act, show, statusLine, table, list, parseJson} = window.Vurn;
    const status = statusLine();
    root.append(el("h1", {}, t("邮件账户")), status);
    let sources = [];
    try {
      const snapshot = await call("get_snapshot", {});
      sources = list(snapshot && snapshot.sources, "items").filter((s) => s.kind === "mail");
    } catch (text) {
      root.append(el("div", {class: "error"}, text));
    }
    const draft = el("textarea", {id: "mail-draft"});
    const password = el("input", {type: "password", id: "mail-password"});
    const blank = {id: "", name: "", kind: "mail", enabled: true, sensitivity: "normal",
                   summary_enabled: true, config: {host: "", port: 993, username: "", mailbox: "INBOX"},
                   created_at: Date.now()};
    const load = (source) => { draft.value = JSON.stringify(source, null, 2); };
    load(blank);
    root.append(el("h2", {}, t("邮件来源")), table(["名称", "类型", "启用"], sources.map((s) =>
      el("tr", {class: "pick", onclick: () => load(s)},
         el("td", {}, show(s.name)), el("td", {}, show(s.kind)), el("td", {}, s.enabled ? "✓" : "")))));
    const run = (save) => {
      const parsed = parseJson(draft.value);
      if (parsed.error) { status.fail(parsed.error); return; }
      act(status, "mail_setup", {draft: parsed.value, password: password.value, save},
          save ? () => window.Vurn.open("mail-accounts") : (result) => status.ok(show(result)));
    };
    root.append(el("div", {class: "card"}, el("h2", {}, t("草稿")), draft,
      el("div", {class: "row"}, t("密码"), password,
        el("button", {onclick: () => run(false)}, t("测试")),
        el("button", {class: "primary", onclick: () => run(true)}, t("保存")))));
  },
});
