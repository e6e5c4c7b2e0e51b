"use strict";
// Mail review: a review of past mail planned from a mail source and a date
// range, the runs with their progress, and a run's mails with their bodies,
// summaries and originals, each opened by clicking it.
window.Vurn.register({
  id: "mail-review",
  title: "邮件回顾",
  async render(root) {
    const V = window.Vurn;
    const {t, el, call, act, text, when, word, card, facts, statusLine, loadInto, form, records, list} = V;
    const {status, snapshot} = await V.begin(root, t("邮件回顾"));
    if (!snapshot) return;
    if (V.locked(snapshot)) { root.append(V.unlockToSee()); return; }
    const mail = list(snapshot.sources).filter((s) => s.kind === "mail");
    const runs = el("div", {id: "review-runs"});
    const run = el("div", {id: "review-run"});
    // A local date as a date field holds it (YYYY-MM-DD).
    const day = (offset) => V.localDate(Date.now() + offset * 86400000);
    const plan = form([
      {key: "source_id", label: t("邮箱"), kind: "select", required: true,
       options: mail.length ? mail.map((s) => [s.id, V.sourceName(s)]) : [["", t("还没有邮件账户")]]},
      {key: "from", label: t("从"), kind: "date", required: true},
      {key: "through", label: t("到"), kind: "date", required: true,
       validate: (v, all) => (v < all.from ? t("结束日期不能早于开始日期")
         : (new Date(v) - new Date(all.from)) / 86400000 > 365 ? t("范围最多 366 天") : "")},
    ], {from: day(-7), through: day(0)}, [el("button", {class: "primary", id: "review-plan", onclick: () => plan.submit("plan_mail_review",
      (v) => ({source_id: v.source_id, from: v.from, through: v.through}), (planned) => {
        drawRuns();
        const id = planned && (planned.id || (planned.run && planned.run.id));
        if (id) openRun({...planned, id});
      }, (info) => (/开始日期/.test(info.detail) ? "from" : /结束日期|范围/.test(info.detail) ? "through" : /邮箱/.test(info.detail) ? "source_id" : null), t("回顾已计划"))},
      t("计划回顾"))], "review-");
    // A review reads a mailbox: without a mail account there is nothing to plan.
    root.append(card(t("回顾过去的邮件"), el("p", {class: "muted"}, t("选择邮箱和日期范围，VURN 会读取这段时间的邮件并整理摘要。")),
      mail.length ? plan.node : el("div", {id: "review-no-mailbox"}, el("p", {}, t("还没有邮件账户。添加邮件账户后才能回顾邮件。")),
        el("button", {class: "primary", onclick: () => V.open("mail-accounts")}, t("添加邮件账户")))),
      card(t("回顾记录"), runs), run);

    // The service refuses a start without a usable AI summary service and
    // gives its reason only in its log; the page knows that rule from the
    // snapshot and tells it beside the Start button.
    const readiness = snapshot.summary_readiness || {};
    const missingWords = {service: t("服务地址"), model: t("模型"), key: t("API 密钥")};
    const refused = (line) => {
      if (readiness.ready !== false) return;
      line.className = "status";
      line.replaceChildren(el("div", {class: "banner", role: "alert", id: "review-start-refusal"},
        el("strong", {}, t("没有开始：") + " "), V.said("请先在AI摘要设置中填写有效服务地址、模型与可用密钥"),
        el("div", {class: "detail"}, t("缺少：{0}", (readiness.missing || []).map((m) => missingWords[m] || text(m)).join(t("、")))),
        el("div", {class: "row"}, el("button", {id: "review-open-ai", onclick: () => V.open("ai")}, t("打开 AI 服务设置")))));
    };
    // A run starts when it is not queued or running and has mails still to read.
    const canStart = (r) => !["queued", "running"].includes(r.state) && (r.total || 0) > 0
      && !(r.state === "completed" && (r.completed || 0) >= r.total);
    const progress = (r) => t("{0} 封 · 已完成 {1} · 失败 {2}", r.total || 0, r.completed || 0, r.failed || 0);
    const drawRuns = () => loadInto(runs, "get_mail_reviews", {}, (value, box) => {
      box.append(records([
        {label: t("邮箱"), value: (r) => V.sourceName({id: r.source_id, name: r.source_name || r.account_label})},
        {label: t("范围"), value: (r) => text(r.from) + " — " + text(r.through)},
        {label: t("状态"), value: (r) => word(r.state)},
        {label: t("进度"), value: progress},
        {label: t("更新"), value: (r) => when(r.updated_at)},
      ], list(value, "runs"), {open: (r) => openRun(r), openLabel: t("打开"), empty: t("还没有回顾。")}));
    });
    drawRuns();

    // The summary job of a run is made once: a summary still waiting is
    // queued, one already heard (or ended) is spoken again as a replay.
    const waitingStates = ["pending_summary", "queued", "synthesizing", "playing", "paused"];
    const speakSummary = async (id, line) => {
      V.quiet();
      line.clear();
      let job;
      try {
        const jobId = text(await call("enqueue_mail_review_summary", {id}));
        const detail = await call("get_message_detail", {id: jobId});
        job = (detail && detail.job) || detail || {};
      } catch (failure) {
        line.fail(failure, "enqueue_mail_review_summary");
        return;
      }
      if (waitingStates.includes(job.status)) { line.ok(t("摘要已加入播报")); return; }
      act(line, "replay_mail_review_summary", {id, request_id: crypto.randomUUID ? crypto.randomUUID() : String(Date.now())},
        null, t("摘要已播报过，现在重新播报"));
    };
    const openRun = (r) => {
      const id = text(r.id);
      const line = statusLine();
      const items = el("div", {id: "review-items"});
      const body = el("div", {id: "review-body"});
      run.replaceChildren(card(t("回顾：{0}", V.sourceName({id: r.source_id, name: r.source_name || r.account_label})),
        facts([[t("范围"), text(r.from) + " — " + text(r.through)], [t("状态"), word(r.state)], [t("进度"), progress(r)],
               [t("错误"), V.said(r.error)], [t("摘要"), word(r.summary_status)]]),
        el("div", {class: "row"},
          canStart(r) ? el("button", {class: "primary", id: "review-start", onclick: async () => {
            const started = await act(line, "start_mail_review", {id}, drawRuns, t("已开始"));
            if (!started.ok && V.explain(started.failure).kind === "action_failed") refused(line);
          }}, t("开始")) : null,
          // Only a queued or running review has anything to cancel.
          ["queued", "running"].includes(r.state)
            ? el("button", {id: "review-cancel", onclick: () => act(line, "cancel_mail_review", {id}, drawRuns, t("回顾已取消"))}, t("取消回顾")) : null,
          el("button", {onclick: () => act(line, "reuse_mail_review_results", {id}, drawRuns, t("已使用之前的结果"))}, t("使用之前的结果")),
          el("button", {id: "review-speak", onclick: () => speakSummary(id, line)}, t("播报摘要")),
          el("button", {onclick: () => act(line, "replay_mail_review_summary",
            {id, request_id: crypto.randomUUID ? crypto.randomUUID() : String(Date.now())}, null, t("摘要将重新播报"))}, t("重播摘要"))),
        line, items, body));
      const page = (before) => loadInto(items, "get_mail_review_items", before ? {id, before} : {id}, (value, box) => {
        const header = (item) => item.header || item.message || {};
        box.append(records([
          {label: t("发件人"), value: (item) => text(header(item).from)},
          {label: t("主题"), value: (item) => text(header(item).subject), class: "subject"},
          {label: t("日期"), value: (item) => V.mailDate(header(item).date)},
          {label: t("状态"), value: (item) => word(item.state || item.body_state)},
        ], list(value, "items"), {open: (item) => openMail(item), openLabel: t("查看"), empty: t("这次回顾没有邮件。")}));
        if (value && value.next !== null && value.next !== undefined) {
          box.append(el("button", {onclick: () => page(value.next)}, t("更多邮件")));
        }
      });
      const openMail = (item) => loadInto(body, "get_mail_review_body", {id, uid: item.uid}, (m, box) => {
        const message = (m && m.message) || {};
        const head = (m && m.header) || {};
        const analysis = (m && m.analysis) || {};
        const summary = analysis.summary || (analysis.presentation && analysis.presentation.summary);
        box.append(card(text(message.subject || head.subject) || t("邮件"),
          facts([[t("发件人"), text(message.from || head.from)], [t("日期"), V.mailDate(message.date || head.date)],
                 [t("摘要"), typeof summary === "string" ? summary : ""], [t("错误"), V.said(m && (m.body_error || m.error))]]),
          el("div", {class: "body-text"}, text(message.body) || t("（没有正文）"))));
        box.firstChild.scrollIntoView({block: "nearest"});
      });
      page(null);
    };
  },
});
