"use strict";
// Reminders: a new reminder at a chosen time, reminders described in a
// sentence (previewed, then created as a batch), the reminders with their
// times, and the recurring plans with their edit and pause, resume, delete.
window.Vurn.register({
  id: "reminders",
  title: "提醒",
  async render(root) {
    const V = window.Vurn;
    const {t, el, act, text, when, word, card, facts, statusLine, loadInto, form, records, list} = V;
    const {snapshot} = await V.begin(root, t("提醒"));
    if (!snapshot) return;
    if (V.locked(snapshot)) { root.append(V.unlockToSee()); return; }
    const reload = () => V.reload();
    const inAnHour = Date.now() + 3600000;
    const yearAhead = () => Date.now() + 365 * 86400000;
    const single = form([
      {key: "text", label: t("提醒内容"), kind: "text", required: true, maxLength: 1000},
      {key: "at", label: t("时间"), kind: "datetime", required: true,
       validate: (v) => (v <= Date.now() || v > yearAhead() ? t("请选择未来一年内的时间") : "")},
    ], {at: inAnHour - (inAnHour % 60000)}, [el("button", {class: "primary", id: "reminder-create", onclick: () => single.submit("create_reminder",
      (v) => ({text: v.text, at: v.at}), reload,
      (info) => (info.kind === "invalid_reminder_time" ? "at" : info.kind === "invalid_reminder_text" ? "text" : null),
      t("提醒已创建"))}, t("创建提醒"))], "reminder-");
    root.append(card(t("新建提醒"), single.node));

    // Reminders from a sentence.
    const proposal = el("div", {id: "reminder-proposal"});
    let batchId = "";
    const fromText = form([
      {key: "text", label: t("用一句话描述"), kind: "textarea", required: true, maxLength: 2000, rows: 2,
       help: t("例如“每个工作日早上九点提醒我站会”")},
      {key: "clarification", label: t("补充说明"), kind: "text", maxLength: 1000},
      {key: "timezone", label: t("时区"), kind: "zone"},
    ], {}, [el("button", {id: "reminder-preview", onclick: () => {
      batchId = batchId || (crypto.randomUUID ? crypto.randomUUID() : String(Date.now()));
      fromText.submit("preview_reminders_from_text", (v) => ({...v, batch_id: batchId}), showProposal, null, null);
    }}, t("生成预览"))], "reminder-text-");
    root.append(card(t("用一句话创建提醒"), fromText.node, proposal));

    const planLine = (plan) => [text(plan.title), text(plan.text)].filter((x) => x).join(" — ");
    const scheduleWords = (s) => {
      if (!s || typeof s !== "object") return text(s);
      const at = s.at || s.start_at || s.first_at;
      const parts = [];
      if (Number.isFinite(at)) parts.push(when(at));
      if (typeof s.time === "string") parts.push(s.time);
      if (typeof s.rule === "string") parts.push(s.rule);
      if (typeof s.kind === "string") parts.push(word(s.kind));
      return parts.join(" · ");
    };
    const showProposal = (answer) => {
      if (answer && answer.validation_error) {
        proposal.replaceChildren(el("div", {class: "notice"}, "⚠ " + V.said(answer.validation_error)));
        return;
      }
      const batch = answer && answer.batch !== undefined ? answer.batch : answer;
      const plans = list(batch && batch.plans);
      const line = statusLine();
      proposal.replaceChildren(el("h3", {}, t("将创建这些提醒")), records([
        {label: t("提醒"), value: planLine},
        {label: t("时间"), value: (p) => scheduleWords(p.schedule)},
      ], plans, {empty: t("没有识别出提醒。")}), el("div", {class: "row"},
        el("button", {onclick: () => act(line, "preview_reminder_batch", {batch}, (checked) => {
          const times = list(checked && (checked.occurrences || checked.items || checked.times));
          if (times.length) line.ok(t("接下来的时间：{0}", times.slice(0, 5).map((x) => when(Number.isFinite(x) ? x : x.at)).join("、")));
        }, t("检查通过"))}, t("检查时间")),
        el("button", {class: "primary", id: "reminder-batch-create", onclick: () => act(line, "create_reminder_batch", {batch},
          () => { batchId = ""; reload(); }, t("已创建"))}, t("创建这些提醒"))), line);
    };

    // The reminders and the plans.
    const upcoming = el("div", {id: "reminder-list"});
    const plansBox = el("div", {id: "reminder-plans"});
    const editor = el("div", {id: "plan-editor"});
    root.append(card(t("提醒列表"), upcoming), card(t("重复提醒计划"), plansBox), editor);
    const finished = (r) => Boolean(r.handled) || ["completed", "cancelled", "skipped", "expired"].includes(r.status);
    loadInto(upcoming, "get_reminders", {offset: 0, limit: 50, include_plans: true}, (page, box) => {
      const line = statusLine();
      box.append(line, records([
        {label: t("时间"), value: (r) => el("span", {class: "reminder-time"}, when(r.ready_at))},
        {label: t("提醒内容"), value: (r) => el("span", {class: "reminder-text"}, text(r.text || r.title))},
        {label: t("状态"), value: (r) => word(r.status)},
        // A reminder already spoken can still be postponed, but it is over: nothing is left to cancel.
        {label: t("操作"), value: (r) => el("span", {class: "row"},
          el("button", {onclick: () => act(line, "job_action", {id: r.id, action: "snooze", reminder_only: true}, reload, t("已延后 10 分钟"))}, t("延后 10 分钟")),
          finished(r) ? null : el("button", {onclick: () => act(line, "job_action", {id: r.id, action: "cancel", reminder_only: true}, reload, t("已取消"))}, t("取消提醒")))},
      ], list(page, "items"), {empty: t("没有提醒。")}));
    });
    const plansRead = loadInto(plansBox, "get_reminder_plans", {}, (plans, box) => {
      const line = statusLine();
      box.append(line, records([
        {label: t("提醒"), value: planLine},
        {label: t("下一次"), value: (p) => when(p.next_at)},
        {label: t("状态"), value: (p) => (p.cancelled ? t("已取消") : p.paused ? t("已暂停") : t("进行中"))},
      ], list(plans, "plans"), {empty: t("没有重复提醒。"), open: (p) => editPlan(p), openLabel: t("编辑"),
        // A cancelled plan is over: nothing of it can be changed.
        canOpen: (p) => !p.cancelled}));
    });
    // The plan's editor stays open through redraws (pausing or resuming
    // redraws it); saving or cancelling the plan closes it.
    const closing = () => { V.closeEditor(); return reload(); };
    // `again`: drawn again by a redraw, with what was typed; else opened afresh.
    const editPlan = (plan, again) => {
      const kept = V.openEditor(text(plan.id), again);
      // Cancelled while its editor was open (here or elsewhere): said, and nothing offered.
      if (plan.cancelled) {
        editor.replaceChildren(card(t("编辑计划"), el("p", {class: "notice", id: "plan-cancelled"}, t("该计划已取消，不能再更改。")),
          el("div", {class: "row"}, el("button", {id: "plan-close", onclick: () => { V.closeEditor(); editor.replaceChildren(); }}, t("关闭")))));
        return;
      }
      const line = statusLine();
      const input = plan.input || plan;
      const planForm = form([
        {key: "title", label: t("标题"), kind: "text", required: true, maxLength: 200},
        {key: "text", label: t("提醒内容"), kind: "textarea", required: true, maxLength: 1000, rows: 2},
      ], input, [el("button", {class: "primary", onclick: () => planForm.submit("update_reminder_plan", (v) => ({
          id: text(plan.id), revision: Number.isInteger(plan.revision) ? plan.revision : 0,
          plan: {key: input.key, title: v.title, text: v.text, schedule: input.schedule, end: input.end === undefined ? null : input.end}}), closing)}, t("保存")),
        // A cancelled plan is over: nothing to pause, resume or cancel.
        plan.cancelled ? null : el("button", {id: "plan-pause", onclick: () => act(line, "reminder_plan_action",
          {id: text(plan.id), action: plan.paused ? "resume" : "pause"}, reload, plan.paused ? t("计划已继续") : t("计划已暂停"))},
           plan.paused ? t("继续计划") : t("暂停计划")),
        plan.cancelled ? null : el("button", {class: "danger", id: "plan-cancel", onclick: () => act(line, "reminder_plan_action",
          {id: text(plan.id), action: "cancel"}, closing, t("计划已取消"))}, t("取消计划"))],
      "plan-");
      planForm.keep(kept.typed);
      editor.replaceChildren(card(t("编辑计划"), facts([[t("时间"), scheduleWords(input.schedule)], [t("下一次"), when(plan.next_at)]]), planForm.node, line));
      if (!again) planForm.inputs.title.focus();
    };
    V.reopenEditor(list(await plansRead, "plans"), editPlan);
  },
});
