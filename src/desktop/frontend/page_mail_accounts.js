"use strict";
// Mail accounts: the mail sources with their state, and the account form
// (server, port, user, mailbox, password) that tests the connection or saves.
window.Vurn.register({
  id: "mail-accounts",
  title: "邮件账户",
  async render(root) {
    const V = window.Vurn;
    const {t, el, call, text, card, statusLine, form, records, list} = V;
    const {status, snapshot} = await V.begin(root, t("邮件账户"));
    if (!snapshot) return;
    if (V.locked(snapshot)) { root.append(V.unlockToSee()); return; }
    const mail = list(snapshot.sources).filter((s) => s.kind === "mail");
    const tested = (snapshot.onboarding && snapshot.onboarding.mail_tested) || {};
    const diagnostics = (snapshot.diagnostics && snapshot.diagnostics.mail) || {};
    const editor = el("div", {id: "mail-editor"});
    root.append(card(t("邮件来源"), records([
      {label: t("名称"), value: (s) => V.sourceName(s)},
      {label: t("账户"), value: (s) => text((s.config || {}).username) + " @ " + text((s.config || {}).host)},
      {label: t("状态"), value: (s) => {
        const d = diagnostics[s.id];
        if (d && (d.error || d.last_error)) return "✗ " + V.said(d.error || d.last_error);
        if (!s.enabled) return "○ " + t("已停用");
        return tested[s.id] ? "✓ " + t("连接已测试") : "! " + t("未测试连接");
      }},
    ], mail, {open: (s) => edit(s), openLabel: t("编辑"), empty: t("还没有邮件账户。")}),
      el("button", {class: "primary", id: "mail-new", onclick: () => edit(null)}, t("添加邮件账户"))), editor);

    // The account's editor stays open through redraws; a save closes it.
    // `again`: drawn again by a redraw, with what was typed; else opened afresh.
    const edit = (source, again) => {
      const kept = V.openEditor(source ? source.id : null, again);
      // A new account keeps its id through redraws.
      if (!source && !kept.newId) kept.newId = crypto.randomUUID ? crypto.randomUUID() : String(Date.now());
      const id = source ? source.id : kept.newId;
      const config = (source && source.config) || {};
      const outcome = el("div", {id: "mail-outcome", role: "status", "aria-live": "polite"});
      const fields = [
        {key: "name", label: t("名称"), kind: "text", required: true, maxLength: 200, help: t("例如“工作邮箱”")},
        {key: "host", label: t("IMAP 服务器"), kind: "text", required: true, maxLength: 253,
         validate: (v) => (/[\s/@\\]/.test(v) ? t("服务器名不能含空格、/、@ 或 \\") : "")},
        {key: "port", label: t("端口（TLS）"), kind: "number", min: 1, max: 65535, required: true},
        {key: "username", label: t("用户名"), kind: "text", required: true, maxLength: 1024},
        {key: "mailbox", label: t("邮箱文件夹"), kind: "text", required: true, maxLength: 1024, help: t("多个文件夹用逗号分隔")},
        {key: "auth_mode", label: t("登录方式"), kind: "select", options: [["", t("密码")], ["xoauth2", "OAuth 2 (XOAUTH2)"]]},
        {key: "password", label: source ? t("新密码或授权码") : t("密码或授权码"), kind: "password",
         help: source && config.password_configured ? t("已保存密码；留空则保持不变。") : t("只保存在本机，受保护。"),
         required: !(source && config.password_configured)},
        {key: "enabled", label: t("启用"), kind: "checkbox"},
        {key: "summary_enabled", label: t("用 AI 摘要后播报"), kind: "checkbox"},
      ];
      const initial = {name: source ? source.name : "", host: config.host || "", port: config.port || 993,
        username: config.username || "", mailbox: config.mailbox || "INBOX", auth_mode: config.auth_mode || "",
        enabled: source ? source.enabled : true, summary_enabled: source ? source.summary_enabled : true};
      const draft = (v) => ({
        ...(source || {revision: 0, sensitivity: "normal", created_at: Date.now()}),
        id, name: v.name, kind: "mail", enabled: v.enabled, summary_enabled: v.summary_enabled,
        config: {...config, id: config.id || id, host: v.host.trim(), port: v.port, username: v.username.trim(),
                 mailbox: v.mailbox, auth_mode: v.auth_mode, credential_mode: config.credential_mode || "managed",
                 secret_env: config.secret_env || "VURN_IMAP_PASSWORD"},
      });
      const fieldOf = (info) => {
        if (/host|服务器|TLS port/i.test(info.detail)) return "host";
        if (/username|mailbox|用户名/i.test(info.detail)) return "username";
        if (/password|密码|授权码/i.test(info.detail)) return "password";
        return null;
      };
      // A new account has no connection yet that could stay unchanged.
      const draftOnly = "草稿已保存，未生效；原连接保持不变。";
      const message = (said) => (!source && text(said).startsWith(draftOnly)
        ? t("草稿已保存，尚未生效；连接测试通过后保存即可启用。") + " " + V.said(text(said).slice(draftOnly.length)) : V.said(said));
      // Whether the account was saved enabled: the outcome says what was saved.
      let sentEnabled = true;
      const run = (save) => mailForm.submit("mail_setup", (v) => {
        sentEnabled = Boolean(v.enabled);
        return {draft: draft(v), password: v.password, save};
      }, (result) => {
        const good = result && result.success;
        const saved = sentEnabled ? t("已保存并启用。") : t("已保存；这个账户已停用，不会收取邮件。");
        outcome.replaceChildren(el("div", {class: good ? "notice ok" : "banner"},
          good ? "✓ " : "✗ ", save ? (good ? saved : t("没有完成保存。")) : (good ? t("连接测试通过。") : t("连接测试没有通过。")),
          " ", message(result && result.message)));
        // A saved account is listed at once, its outcome on the page's status
        // line; a draft that did not take effect stays open with its reason.
        if (save && good && result.saved) {
          V.closeEditor();
          V.remember(saved);
          return V.reload();
        }
        return undefined;
      }, fieldOf, null);
      const mailForm = form(fields, initial, [
        el("button", {id: "mail-test", onclick: () => run(false)}, t("测试连接")),
        el("button", {class: "primary", id: "mail-save", onclick: () => run(true)}, t("保存"))], "mail-");
      mailForm.keep(kept.typed);
      editor.replaceChildren(card(source ? t("编辑邮件账户：{0}", text(source.name)) : t("新邮件账户"), mailForm.node, outcome));
      if (!again) mailForm.inputs.name.focus();
    };
    if (!V.reopenEditor(mail, edit) && !mail.length) edit(null);
  },
});
