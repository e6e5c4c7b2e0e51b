"use strict";
// Automation: rules (saved with a chosen script, deleted), runs and one run.
window.Vurn.register({
  id: "automation",
  title: "自动化",
  async render(root) {
    const {t, el, call, act, show, statusLine, loadInto, table, list, pre} = window.Vurn;
    const status = statusLine();
    const reload = () => window.Vurn.open("automation");
    root.append(el("h1", {}, t("自动化")), status);
    let rules = [];
    try {
      const snapshot = await call("get_snapshot", {});
      rules = list(snapshot && snapshot.automations, "rules");
    } catch (text) {
      root.append(el("div", {class: "error"}, text));
    }
    const form = {id: el("input", {type: "text", placeholder: "id"}), name: el("input", {type: "text"}),
      trigger: el("select", {}, ["message.received", "summary.ready", "speech.completed", "presence.returned"]
                                  .map((x) => el("option", {value: x}, x))),
      executable: el("input", {type: "text", size: 36}), args: el("input", {type: "text", size: 24}),
      timeout: el("input", {type: "number", value: 30, min: 1}), enabled: el("input", {type: "checkbox", checked: true})};
    let revision = 0;
    let sourceId = null;
    const fill = (rule) => {
      form.id.value = show(rule.id); form.name.value = show(rule.name); form.trigger.value = show(rule.trigger);
      form.executable.value = show(rule.executable); form.args.value = (rule.args || []).join(" ");
      form.timeout.value = show(rule.timeout_seconds); form.enabled.checked = Boolean(rule.enabled);
      revision = Number.isInteger(rule.revision) ? rule.revision : 0; sourceId = rule.source_id || null;
    };
    root.append(el("h2", {}, t("规则")), table(["名称", "触发条件", "程序"], rules.map((rule) =>
      el("tr", {class: "pick", onclick: () => fill(rule)},
         el("td", {}, show(rule.name)), el("td", {}, show(rule.trigger)), el("td", {}, show(rule.executable))))));
    root.append(el("div", {class: "card"},
      el("div", {class: "row"}, "id", form.id, t("名称"), form.name, t("触发条件"), form.trigger),
      el("div", {class: "row"}, t("程序"), form.executable,
        el("button", {onclick: () => act(status, "choose_script", {}, (chosen) => {
          if (chosen && typeof chosen.path === "string") form.executable.value = chosen.path;
        })}, t("选择脚本"))),
      el("div", {class: "row"}, t("参数"), form.args, t("超时秒数"), form.timeout, form.enabled, t("启用")),
      el("div", {class: "row"},
        el("button", {class: "primary", onclick: () => act(status, "save_automation", {rule: {
          revision, id: form.id.value, name: form.name.value, trigger: form.trigger.value, source_id: sourceId,
          enabled: form.enabled.checked, executable: form.executable.value,
          args: form.args.value.split(" ").filter((x) => x !== ""),
          timeout_seconds: Math.max(0, Math.trunc(Number(form.timeout.value) || 0))}}, reload)}, t("保存")),
        el("button", {onclick: () => act(status, "delete_automation", {id: form.id.value, revision}, reload)}, t("删除")))));
    const runs = el("div", {});
    const one = el("div", {});
    root.append(el("h2", {}, t("运行记录")), runs, one);
    const page = (cursor) => loadInto(runs, "get_automation_runs", {cursor}, (value, box) => {
      const items = list(value, "runs");
      box.append(table(["时间", "名称", "内容"], items.map((run) =>
        el("tr", {class: "pick", onclick: () => loadInto(one, "get_automation_run", {id: show(run.id)}, (v, b) => b.append(pre(v)))},
           el("td", {}, show(run.created_at)), el("td", {}, show(run.rule_id)), el("td", {}, show(run.state || run.outcome))))));
      const last = items[items.length - 1];
      if (last && Number.isInteger(last.created_at) && value && value.more) {
        box.append(el("button", {onclick: () => page([last.created_at, show(last.id)])}, t("下一页")));
      }
    });
    page(null);
  },
});
