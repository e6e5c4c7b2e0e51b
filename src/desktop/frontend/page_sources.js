"use strict";
// Sources: the list beside the chosen source's settings (name, on/off,
// summaries, merging, keywords, the webhook token), a new source, the
// notification applications with their options, the SMS topics.
window.Vurn.register({
  id: "sources",
  title: "来源",
  async render(root) {
    const V = window.Vurn;
    const {t, el, call, act, text, ago, card, statusLine, loadInto, form, records, list} = V;
    const {status, snapshot} = await V.begin(root, t("来源"));
    if (!snapshot) return;
    if (V.locked(snapshot)) { root.append(V.unlockToSee()); return; }
    const reload = () => V.reload();
    const sources = list(snapshot.sources);
    // Notification sources collect only while the desktop's notifications
    // are received: while that setting is off, each says so, with the
    // switch that turns it on.
    const notificationsOff = !(snapshot.settings && snapshot.settings.notifications_enabled);
    const notificationsNotice = () => {
      if (!notificationsOff) return null;
      const line = statusLine();
      return el("div", {class: "notice notifications-off"},
        el("p", {}, t("“{0}”已关闭：通知来源收不到任何通知。", t("接收桌面通知"))),
        el("div", {class: "row"}, el("button", {class: "primary notifications-on", onclick: () => act(line, "update_settings",
          {patch: {notifications_enabled: true}, expected_revision: snapshot.settings_revision}, reload, t("已开启接收桌面通知"))},
          t("开启接收桌面通知"))), line);
    };
    // Where a webhook posts its messages: the local API's address, with an
    // example request that carries the source's token.
    const api = (snapshot.diagnostics && snapshot.diagnostics.api_running && snapshot.diagnostics.api_bound) || null;
    const address = api && api.port ? "http://" + (api.host === "0.0.0.0" ? "127.0.0.1" : text(api.host)) + ":" + api.port : "";
    // A new source starts disabled and with AI summaries off: the example
    // is refused until the source is enabled, and its message waits until
    // summaries are on. The steps still due are offered beside it.
    const stepsFor = (source, token) => {
      if (!source) return null;
      const line = statusLine();
      const step = (change, words) => act(line, "save_source", {source: {...source, ...change, config: configOf(source)}},
        () => { V.openEditor(source.id, true).token = token; return reload(); }, words);
      const due = [
        source.enabled ? null : el("button", {class: "primary", id: "source-step-enable", onclick: () => step({enabled: true}, t("来源已启用"))},
          t("启用来源")),
        source.summary_enabled ? null : el("button", {id: "source-step-summary", onclick: () => step({summary_enabled: true},
          t("AI 摘要已开启"))}, t("开启 AI 摘要")),
      ].filter(Boolean);
      if (!due.length) return el("p", {class: "muted", id: "source-steps-done"}, t("来源已启用，AI 摘要已开启：示例请求发来的消息会被摘要后播报。"));
      return el("div", {id: "source-steps"},
        el("p", {}, t("示例请求要生效还需要：启用来源（停用时请求会被拒绝），开启 AI 摘要（关闭时消息只保存、不播报）。")),
        el("div", {class: "row"}, due), line);
    };
    const howToPost = (token, source) => (address
      ? el("div", {class: "post-example"}, stepsFor(source, token),
          el("p", {}, t("发送地址：{0}", address + "/v1/events")),
          el("p", {}, t("示例请求：")),
          el("pre", {class: "body-text example"}, "curl -X POST " + address + "/v1/events -H 'Authorization: Bearer " + text(token) +
            "' -H 'Content-Type: application/json' -d '{ \"title\": " + JSON.stringify(t("构建完成")) +
            ", \"body\": " + JSON.stringify(t("所有测试都通过了。")) + " }'"))
      : el("p", {class: "muted"}, t("本地接口没有运行，暂时无法接收 Webhook 消息。")));
    // The source open in its settings, what was typed there and a token
    // shown once stay through the redraws that changes and actions bring
    // (each redraw reads the source afresh).
    const editor = el("div", {id: "source-editor"});
    root.append(card(t("已有来源"), el("div", {id: "source-list"}, records([
      {label: t("名称"), value: (s) => el("span", {class: "source-name"}, V.sourceName(s))},
      {label: t("类型"), value: (s) => V.kindName(s.kind)},
      {label: t("状态"), value: (s) => (!s.enabled ? "○ " + t("已停用")
        : s.kind === "notification" && notificationsOff ? "! " + t("已启用，但收不到通知") : "✓ " + t("启用"))},
    // The built-in manual speech source has no settings: its row says so in place of the button.
    ], sources, {open: (s) => edit(s), canOpen: (s) => s.id !== "local-ui",
                 closed: () => el("span", {class: "muted source-fixed"}, t("这是内置的来源，没有可以更改的设置。")),
                 openLabel: t("设置"), empty: t("还没有来源。")}))), editor);

    const keywordFields = [
      ["include_keywords", t("只接收含这些词的消息")], ["exclude_keywords", t("忽略含这些词的消息")],
      ["urgent_keywords", t("含这些词时优先播报")], ["vip_senders", t("重要发件人")], ["muted_senders", t("不播报的发件人")],
    ];
    const wordsOf = (value) => value.split(/[\n,，]/).map((w) => w.trim()).filter((w) => w !== "");
    const wordsRule = (value) => {
      const all = wordsOf(value);
      if (all.length > 50) return t("最多 50 项");
      if (all.some((w) => new TextEncoder().encode(w).length > 200)) return t("每项最多 200 字节");
      return "";
    };

    // A source's config as a save sends it back (its receipt time is the service's).
    const configOf = (source) => {
      const next = {...(source.config || {})};
      delete next.last_received_at;
      return next;
    };
    // `again`: drawn again by a redraw, with what was typed; else opened
    // afresh (a token shown for the same source stays).
    const edit = (source, again) => {
      const kept = V.openEditor(source.id, true);
      if (!again) kept.typed = {};
      const config = source.config || {};
      const line = statusLine();
      const fields = [
        {key: "name", label: t("名称"), kind: "text", required: true, maxLength: 200},
        {key: "enabled", label: t("启用"), kind: "checkbox"},
      ];
      if (source.kind !== "sms") fields.push({key: "summary_enabled", label: t("用 AI 摘要后播报"), kind: "checkbox"});
      if (source.kind === "webhook" || source.kind === "notification") {
        fields.push({key: "debounce_enabled", label: t("合并短时间内的多条消息"), kind: "checkbox"},
                    {key: "debounce_seconds", label: t("合并等待（秒）"), kind: "number", min: 1, max: 60, required: true});
      }
      if (source.kind === "notification") fields.push({key: "sender_only", label: t("只播报发送者"), kind: "checkbox"});
      if (source.kind !== "mail" && source.kind !== "sms") {
        for (const [key, label] of keywordFields) {
          fields.push({key, label, kind: "textarea", rows: 2, help: t("每行或用逗号分隔一项"), validate: wordsRule});
        }
        fields.push({key: "vip_bypass_quiet", label: t("重要发件人不受勿扰限制"), kind: "checkbox"});
      }
      const initial = {name: source.name, enabled: source.enabled, summary_enabled: source.summary_enabled,
        debounce_enabled: config.debounce_enabled !== undefined ? config.debounce_enabled : source.kind === "notification",
        debounce_seconds: Number.isInteger(config.debounce_seconds) ? config.debounce_seconds : (source.kind === "notification" ? 30 : 5),
        sender_only: Boolean(config.sender_only), vip_bypass_quiet: Boolean(config.vip_bypass_quiet)};
      for (const [key] of keywordFields) initial[key] = list(config[key]).join("\n");
      const built = (v) => {
        const next = configOf(source);
        for (const key of ["debounce_enabled", "debounce_seconds", "sender_only", "vip_bypass_quiet"]) {
          if (v[key] !== undefined) next[key] = v[key];
        }
        for (const [key] of keywordFields) if (v[key] !== undefined) next[key] = wordsOf(v[key]);
        return {source: {...source, name: v.name, enabled: v.enabled,
          summary_enabled: v.summary_enabled === undefined ? source.summary_enabled : v.summary_enabled, config: next}};
      };
      const token = el("div", {id: "source-token"});
      const readable = source.kind === "webhook" && typeof config.token_env === "string" && config.token_env !== "";
      // `fresh`: the token of the source just created.
      const showToken = (value, fresh = kept.created) => {
        const plain = value && typeof value === "object" ? value.token : value;
        token.replaceChildren(plain ? el("div", {class: "notice", id: fresh ? "new-source-token" : null},
          fresh ? t("新来源的访问令牌（请妥善保存）：") : t("访问令牌（请妥善保存）："),
          " ", el("code", {class: "token"}, text(plain)), howToPost(plain, source)) : el("div", {class: "muted"}, t("令牌不能再次读取；需要时请更换令牌。")));
      };
      let armed = false;
      // The rules bound to the source stay, and no longer run once it is gone.
      const bound = list(snapshot.automations, "rules").filter((r) => r.source_id === source.id).map((r) => "“" + text(r.name) + "”");
      const remove = el("button", {class: "danger", id: "source-delete", onclick: () => {
        if (!armed) {
          armed = true;
          remove.textContent = t("确认删除");
          if (bound.length) line.warn(t("这些规则只针对这个来源：{0}。删除来源后它们不再运行。", bound.join(t("、"))));
          return;
        }
        act(line, "delete_source", {id: source.id, revision: source.revision}, () => { V.closeEditor(); return reload(); },
          bound.length ? t("来源已删除。只针对它的规则不再运行：{0}。请在“自动化”中为它们选择其他来源，或删除它们。", bound.join(t("、")))
            : t("来源已删除"));
      }}, t("删除来源"));
      const sourceForm = form(fields, initial, [
        el("button", {class: "primary", id: "source-save", onclick: () => sourceForm.submit("save_source", built, () => { kept.typed = {}; return reload(); }, (info) => {
          if (/名称/.test(info.detail)) return "name";
          if (/合并/.test(info.detail)) return "debounce_seconds";
          return null;
        })}, t("保存")),
        // The service reads a token back where an environment variable holds it.
        // The token read stays shown through the page's redraws.
        readable ? el("button", {id: "source-token-show", onclick: () => loadInto(token, "get_source_token", {id: source.id},
          (v) => { Object.assign(kept, {token: v, created: false}); showToken(v, false); })}, t("查看令牌")) : null,
        source.kind === "webhook" ? el("button", {id: "source-rotate", onclick: () => act(line, "rotate_source_token",
          {id: source.id, revision: source.revision}, (r) => { Object.assign(V.openEditor(source.id, true), {token: r && r.token, created: false}); return reload(); },
          t("令牌已更换"))}, t("更换令牌")) : null,
        source.kind === "mail" ? el("button", {onclick: () => V.open("mail-accounts")}, t("邮件账户设置")) : null,
        source.kind === "mail" ? el("button", {onclick: () => act(line, "test_connection", {kind: "mail", source_id: source.id}, null, t("连接正常"))}, t("测试连接")) : null,
        remove], "source-");
      editor.replaceChildren(card(t("来源设置：{0}", V.sourceName(source)),
        source.kind === "webhook" && source.token_hint ? el("p", {class: "muted"}, t("令牌末 4 位：{0}", text(source.token_hint))) : null,
        source.kind === "webhook" && !readable ? el("p", {class: "muted", id: "source-token-kept"}, t("令牌不能再次读取；需要时请更换令牌。")) : null,
        source.kind === "webhook" && Number.isFinite(config.last_received_at) ? el("p", {class: "muted"}, t("最近收到：{0}", ago(config.last_received_at))) : null,
        source.kind === "notification" ? notificationsNotice() : null, sourceForm.node, token, line));
      sourceForm.keep(kept.typed);
      if (kept.token) showToken(kept.token);
      // The new source's token notice is brought into view once, after the
      // redraw has put the page back where it was; a drawing that a later
      // redraw replaced before it showed leaves that to the later one.
      if (kept.token && kept.created && !kept.seen) {
        setTimeout(() => {
          const notice = document.getElementById("new-source-token");
          if (!notice || kept.seen) return;
          kept.seen = true;
          notice.scrollIntoView({block: "nearest"});
        }, 0);
      }
      const first = editor.querySelector("input");
      if (first) first.focus();
    };
    V.reopenEditor(sources, edit);

    // A new source: the page is drawn again with it in the list and open in
    // its settings, its token shown there once.
    const newForm = form([
      {key: "name", label: t("名称"), kind: "text", required: true, maxLength: 200},
      {key: "kind", label: t("类型"), kind: "select", options: [["webhook", t("Webhook（本地工具发来的消息）")],
        ["notification", t("桌面通知")], ["mail", t("邮件")]]},
    ], {kind: "webhook"}, [el("button", {class: "primary", id: "source-create", onclick: () => newForm.submit("create_source",
      (v) => ({name: v.name, kind: v.kind}), (answer) => {
        const source = answer && answer.source;
        if (source) Object.assign(V.openEditor(source.id), {token: (answer && answer.token) || null, created: true});
        return reload();
      }, () => "name", t("来源已添加"))}, t("添加"))], "new-source-");
    root.append(card(t("添加来源"), el("p", {class: "muted"}, t("新来源默认停用；填好设置后再启用。")), newForm.node));

    // Notification applications: each chosen application becomes a
    // notification source of its own, with the options below; an
    // application already added is changed in its source's settings.
    const apps = el("div", {id: "notification-apps"});
    const added = new Set(sources.filter((s) => s.kind === "notification" && s.config && typeof s.config.bundle_id === "string")
      .map((s) => s.config.bundle_id));
    root.append(card(t("通知应用"), notificationsNotice(), apps));
    loadInto(apps, "get_notification_apps", {}, (value, box) => {
      const all = list(value, "apps").map((a) => (typeof a === "string" ? {bundle_id: a, name: a} : a));
      const checks = all.map((app) => {
        const id = text(app.bundle_id || app.id);
        const check = el("input", {type: "checkbox", id: "app-" + id.replace(/[^a-z0-9]/gi, "_"), checked: added.has(id), disabled: added.has(id)});
        check.dataset.id = id;
        box.append(el("div", {class: "row"}, check, el("label", {for: check.id}, text(app.name || app.display_name || id)),
          added.has(id) ? el("span", {class: "muted"}, t("已添加；在它的来源设置中更改")) : null));
        return check;
      });
      if (!all.length) box.append(el("p", {class: "muted"}, t("没有找到发送过通知的应用。")));
      const picked = () => checks.filter((c) => c.checked && !c.disabled).map((c) => c.dataset.id);
      const options = form([
        {key: "summary_enabled", label: t("用 AI 摘要后播报"), kind: "checkbox"},
        {key: "sender_only", label: t("只播报发送者"), kind: "checkbox"},
        {key: "debounce_enabled", label: t("合并短时间内的多条通知"), kind: "checkbox"},
        {key: "debounce_seconds", label: t("合并等待（秒）"), kind: "number", min: 1, max: 60, required: true},
      ], {summary_enabled: false, sender_only: false, debounce_enabled: true, debounce_seconds: 30},
      [el("button", {class: "primary", id: "notification-apps-save", onclick: () => {
        if (!picked().length) {
          V.note(options.line, t("请先勾选要添加的应用。"));
          return;
        }
        options.submit("save_notification_apps", (v) => ({bundle_ids: picked(), source_id: null, options: v}), reload, null,
          notificationsOff ? t("已添加所选应用。“{0}”已关闭，开启后它们才会收到通知。", t("接收桌面通知")) : t("已添加所选应用"));
      }}, t("添加所选应用")),
       // Linux reads notifications without an access request: nothing to check again.
       V.onLinux ? null : el("button", {onclick: () => act(status, "recheck_notifications", {}, reload, t("已重新检查"))}, t("重新检查通知权限"))]);
      box.append(options.node);
      if (V.onLinux) box.append(el("p", {class: "muted", id: "notifications-no-request"}, t("这台电脑上只有摄像头需要授权；桌面通知不需要单独申请访问。")));
    });

    // SMS topics.
    const sms = sources.find((s) => s.kind === "sms");
    if (sms) {
      const topics = form([{key: "topics", label: t("短信主题"), kind: "textarea", rows: 3, help: t("每行一个主题")}],
        {topics: list(sms.config && sms.config.topics).join("\n")},
        [el("button", {class: "primary", onclick: () => topics.submit("save_sms_topics",
           (v) => ({source_id: sms.id, topics: wordsOf(v.topics)}), reload)}, t("保存")),
         el("button", {onclick: () => act(status, "recheck_sms", {}, reload, t("已重新检查"))}, t("重新检查短信"))]);
      root.append(card(t("短信"), topics.node));
    } else {
      // Nothing to check again until a phone's SMS source exists.
      root.append(card(t("短信"), el("p", {class: "muted", id: "sms-none"}, t("这台电脑上没有短信来源。"))));
    }
  },
});
