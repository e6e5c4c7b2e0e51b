"use strict";
// Automation: rules that run a chosen program on an event (list beside the
// rule's form), and the runs with their outcome and output.
window.Vurn.register({
  id: "automation",
  title: "自动化",
  async render(root) {
    const V = window.Vurn;
    const {t, el, call, act, text, when, word, card, facts, statusLine, loadInto, form, records, list} = V;
    const {status, snapshot} = await V.begin(root, t("自动化"));
    if (!snapshot) return;
    if (V.locked(snapshot)) { root.append(V.unlockToSee()); return; }
    const reload = () => V.reload();
    const rules = list(snapshot.automations, "rules");
    const sources = list(snapshot.sources);
    const triggers = [["message.received", t("收到消息时")], ["summary.ready", t("摘要完成时")],
                      ["speech.completed", t("播报完成时")], ["presence.returned", t("回到电脑前时")]];
    const triggerName = (id) => (triggers.find(([v]) => v === id) || [id, id])[1];
    // A rule bound to a source that was deleted no longer runs.
    const sourceGone = (r) => Boolean(r && r.source_id) && !sources.some((s) => s.id === r.source_id);
    const editor = el("div", {id: "rule-editor"});
    root.append(card(t("规则"), records([
      {label: t("名称"), value: (r) => text(r.name)},
      {label: t("触发条件"), value: (r) => triggerName(r.trigger)},
      {label: t("程序"), value: (r) => text(r.executable)},
      {label: t("状态"), value: (r) => (sourceGone(r) ? el("span", {class: "rule-source-gone"}, "⚠ " + t("来源已删除，不再运行"))
        : r.enabled ? "✓ " + t("启用") : "○ " + t("已停用"))},
    ], rules, {open: (r) => edit(r), openLabel: t("编辑"), empty: t("还没有规则。")}),
      el("button", {class: "primary", id: "rule-new", onclick: () => edit(null)}, t("新建规则"))), editor);

    const argsOf = (value) => value.split("\n").map((a) => a.trim()).filter((a) => a !== "");
    // The rule's editor stays open through redraws; saving or deleting closes it.
    const closing = () => { V.closeEditor(); return reload(); };
    // `again`: drawn again by a redraw, with what was typed; else opened afresh.
    const edit = (rule, again) => {
      const kept = V.openEditor(rule ? rule.id : null, again);
      // A new rule keeps its id through redraws, so a save repeated after one is the same rule.
      if (!rule && !kept.newId) kept.newId = crypto.randomUUID ? crypto.randomUUID() : String(Date.now());
      const newId = kept.newId;
      const line = statusLine();
      const gone = sourceGone(rule);
      const ruleForm = form([
        {key: "name", label: t("名称"), kind: "text", required: true, maxLength: 200},
        {key: "trigger", label: t("触发条件"), kind: "select", options: triggers},
        {key: "source_id", label: t("只针对来源"), kind: "select",
         options: [["", t("所有来源")], ...sources.map((s) => [s.id, V.sourceName(s)]), ...(gone ? [[rule.source_id, t("（已删除的来源）")]] : [])],
         validate: (v) => (v !== "" && !sources.some((s) => s.id === v) ? t("这个来源已删除。请选择其他来源，或删除这条规则。") : "")},
        {key: "executable", label: t("程序"), kind: "text", required: true, maxLength: 4096, help: t("要运行的脚本或程序的完整路径"),
         validate: (v) => (!v.trim().startsWith("/") ? t("请填写以 / 开头的完整路径，指向一个可执行文件") : "")},
        {key: "args", label: t("参数"), kind: "textarea", rows: 2, help: t("每行一个参数"),
         validate: (v) => {
           const all = argsOf(v);
           return all.length > 32 || all.some((a) => new TextEncoder().encode(a).length > 4096) ? t("最多 32 个参数，每个最多 4096 字节") : "";
         }},
        {key: "timeout_seconds", label: t("超时（秒）"), kind: "number", min: 1, max: 120, required: true},
        {key: "enabled", label: t("启用"), kind: "checkbox"},
      ], rule ? {...rule, source_id: rule.source_id || "", args: list(rule.args).join("\n")}
              : {trigger: "message.received", timeout_seconds: 30, enabled: true, source_id: ""},
      [el("button", {class: "primary", id: "rule-save", onclick: () => ruleForm.submit("save_automation", (v) => ({rule: {
          ...(rule ? {revision: rule.revision, id: rule.id} : {revision: 0, id: newId}), name: v.name, trigger: v.trigger,
          source_id: v.source_id || null, enabled: v.enabled, executable: v.executable.trim(),
          args: argsOf(v.args), timeout_seconds: v.timeout_seconds}}), closing,
          // What the page cannot check is the file itself: it must exist and
          // be an executable file, not a folder.
          (info) => (info.kind === "action_failed" ? {key: "executable", message: t("找不到这个程序，或它是文件夹、不能执行。请选择一个可执行文件。")} : null))}, t("保存")),
       el("button", {id: "rule-choose", onclick: () => act(line, "choose_script", {}, (chosen) => {
         if (chosen && typeof chosen.path === "string") {
           ruleForm.inputs.executable.value = chosen.path;
           ruleForm.inputs.executable.dispatchEvent(new Event("input", {bubbles: true}));
         }
       }, t("已选择"))}, t("选择程序…")),
       rule ? el("button", {class: "danger", id: "rule-delete", onclick: () => act(line, "delete_automation",
         {id: rule.id, revision: rule.revision}, closing, t("规则已删除"))}, t("删除规则")) : null],
      "rule-");
      ruleForm.keep(kept.typed);
      editor.replaceChildren(card(rule ? t("编辑规则：{0}", text(rule.name)) : t("新规则"),
        gone ? el("p", {class: "notice", id: "rule-source-gone"}, t("这条规则只针对的来源已删除，它不再运行。请选择其他来源，或删除这条规则。")) : null,
        ruleForm.node, line));
      if (!again) ruleForm.inputs.name.focus();
    };
    V.reopenEditor(rules, edit);

    const runs = el("div", {id: "automation-runs"});
    const one = el("div", {id: "automation-run"});
    root.append(card(t("运行记录"), runs), one);
    const outcome = (r) => (r.success === true ? "✓ " + t("成功") : r.success === false ? "✗ " + t("失败") : word(r.state));
    const page = (cursor) => loadInto(runs, "get_automation_runs", {cursor}, (value, box) => {
      box.append(records([
        {label: t("时间"), value: (r) => when(r.started_at || r.finished_at)},
        {label: t("规则名称"), value: (r) => text(r.rule_name)},
        {label: t("结果"), value: outcome},
      ], list(value, "items").length ? list(value, "items") : list(value, "runs"), {empty: t("还没有运行记录。"), openLabel: t("查看"),
        open: (r) => loadInto(one, "get_automation_run", {id: text(r.id)}, (run, b) => b.append(card(t("运行：{0}", text(run.rule_name)),
          facts([[t("开始"), when(run.started_at)], [t("结束"), when(run.finished_at)], [t("结果"), outcome(run)], [t("错误"), V.said(run.error)]]),
          el("h3", {}, t("输出")), el("div", {class: "body-text"}, text(run.output) || t("（没有输出）")))))}));
      const next = value && (value.next_cursor || value.next);
      if (next) box.append(el("button", {onclick: () => page(next)}, t("更多记录")));
    });
    page(null);
  },
});
