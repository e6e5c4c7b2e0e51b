"use strict";
// Sources: list, create, edit, delete, tokens, notification applications and
// their options, SMS topics, recheck.
window.Vurn.register({
  id: "sources",
  title: "来源",
  async render(root) {
    const {t, el, call, act, show, statusLine, loadInto, table, list, pre, parseJson} = window.Vurn;
    const status = statusLine();
    const reload = () => window.Vurn.open("sources");
    root.append(el("h1", {}, t("来源")), status);
    const listBox = el("div", {id: "source-list"});
    const editor = el("div", {});
    root.append(listBox, editor);

    const edit = (source) => {
      const text = el("textarea", {id: "source-json"});
      text.value = JSON.stringify(source, null, 2);
      const token = el("div", {});
      editor.replaceChildren(el("div", {class: "card"}, el("h2", {}, show(source.name)), text,
        el("div", {class: "row"},
          el("button", {class: "primary", onclick: () => {
            const parsed = parseJson(text.value);
            if (parsed.error) { status.fail(parsed.error); return; }
            act(status, "save_source", {source: parsed.value}, reload);
          }}, t("保存")),
          el("button", {onclick: () => act(status, "delete_source", {id: source.id, revision: source.revision}, reload)}, t("删除")),
          el("button", {onclick: () => loadInto(token, "get_source_token", {id: source.id}, (v, box) => box.append(pre(v)))}, t("读取令牌")),
          el("button", {onclick: () => act(status, "rotate_source_token", {id: source.id, revision: source.revision},
                                           (v) => token.replaceChildren(pre(v)))}, t("更新令牌")),
          el("button", {onclick: () => act(status, "test_connection", {kind: show(source.kind), source_id: source.id})}, t("测试连接"))),
        token));
    };

    let sources = [];
    try {
      const snapshot = await call("get_snapshot", {});
      sources = list(snapshot && snapshot.sources, "items");
    } catch (text) {
      listBox.append(el("div", {class: "error"}, text));
    }
    listBox.append(table(["名称", "类型", "启用"], sources.map((s) =>
      el("tr", {class: "pick", onclick: () => edit(s)},
         el("td", {class: "source-name"}, show(s.name)), el("td", {}, show(s.kind)),
         el("td", {}, s.enabled ? "✓" : "")))));

    const name = el("input", {type: "text", id: "new-source-name"});
    const kind = el("select", {}, ["webhook", "local", "mail", "notification", "sms"].map((k) => el("option", {value: k}, k)));
    root.append(el("div", {class: "card"}, el("h2", {}, t("创建")),
      el("div", {class: "row"}, name, kind,
        el("button", {onclick: () => act(status, "create_source", {name: name.value, kind: kind.value}, reload)}, t("创建")))));

    const apps = el("div", {});
    const notificationSource = sources.find((s) => s.kind === "notification");
    root.append(el("div", {class: "card"}, el("h2", {}, t("通知应用")), apps));
    loadInto(apps, "get_notification_apps", {}, (value, box) => {
      const chosen = new Set(list(notificationSource && notificationSource.config, "bundle_ids"));
      const boxes = list(value, "apps").map((app) => {
        const id = show(app.bundle_id || app.id || app);
        const check = el("input", {type: "checkbox", checked: chosen.has(id)});
        check.dataset.id = id;
        box.append(el("div", {class: "row"}, check, show(app.name || id)));
        return check;
      });
      const options = el("textarea", {});
      const config = (notificationSource && notificationSource.config) || {};
      options.value = JSON.stringify({
        summary_enabled: Boolean(notificationSource && notificationSource.summary_enabled),
        sender_only: Boolean(config.sender_only), debounce_enabled: Boolean(config.debounce_enabled),
        debounce_seconds: Number.isInteger(config.debounce_seconds) ? config.debounce_seconds : 5,
      }, null, 2);
      box.append(options, el("div", {class: "row"},
        el("button", {class: "primary", onclick: () => {
          const parsed = parseJson(options.value);
          if (parsed.error) { status.fail(parsed.error); return; }
          act(status, "save_notification_apps", {
            bundle_ids: boxes.filter((c) => c.checked).map((c) => c.dataset.id),
            source_id: notificationSource ? notificationSource.id : null,
            revision: notificationSource ? notificationSource.revision : null,
            options: parsed.value}, reload);
        }}, t("保存")),
        el("button", {onclick: () => act(status, "recheck_notifications", {})}, t("重新检查"))));
    });

    const sms = sources.find((s) => s.kind === "sms");
    const topics = el("input", {type: "text", size: 40,
      value: list(sms && sms.config, "topics").join(", ")});
    root.append(el("div", {class: "card"}, el("h2", {}, t("短信主题")),
      el("div", {class: "row"}, topics,
        el("button", {onclick: () => act(status, "save_sms_topics", {
          source_id: sms ? sms.id : "local-sms",
          topics: topics.value.split(",").map((x) => x.trim()).filter((x) => x !== ""),
          revision: sms ? sms.revision : null}, reload)}, t("保存")),
        el("button", {onclick: () => act(status, "recheck_sms", {})}, t("重新检查")))));
  },
});
