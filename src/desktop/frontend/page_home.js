"use strict";
// Home: what VURN is doing now (presence and why it waits, the item on the
// player, what waits), first-run steps, the last messages with search and
// their details, the sources with their health, mute and quiet hours. It
// fits a glance: the lists show their newest rows and the rest on request,
// the quiet hours and the text to speak are folded.

// The rows a list shows before Show more.
const HOME_ROWS = 5;
window.Vurn.register({
  id: "home",
  title: "概览",
  // What the user opened, expanded and searched for here (and the message
  // open in its details), kept through the page's redraws and forgotten
  // when the user leaves it.
  view: {opened: new Set(), expanded: new Set(), search: "", detail: null},
  leave() { this.view = {opened: new Set(), expanded: new Set(), search: "", detail: null}; },
  async render(root) {
    const V = window.Vurn;
    const {t, el, call, act, text, when, ago, word, card, fold, facts, records, statusLine, loadInto, list, form} = V;
    const view = this.view;
    const {opened, expanded} = view;
    const {status, snapshot} = await V.begin(root, t("VURN 现在在做什么"), "home-status");
    if (!snapshot) return;
    const reload = () => V.reload();
    const settings = snapshot.settings || {};
    const presence = snapshot.presence || {};
    const playback = snapshot.playback || {};
    const jobs = list(snapshot.jobs);
    const sources = list(snapshot.sources);
    const locked = Boolean(snapshot.history_lock && snapshot.history_lock.locked);
    const muted = Boolean(playback.muted) || Boolean(settings.muted);
    // Quiet hours in force now, as the service's gate decides them (by the
    // computer's clock: the end, "HH:MM", or null); a message that waits
    // with no reason of its own, or for quiet hours, says until when.
    const quietUntil = typeof snapshot.quiet_until === "string" && snapshot.quiet_until !== "" ? snapshot.quiet_until : null;
    const quietWords = quietUntil ? t("勿扰时间，到 {0} 结束", quietUntil) : "";
    const reasonOf = (j) => V.said(j.error) || (quietUntil && ["queued", "pending_summary"].includes(j.status)
      && (!j.wait_reason || j.wait_reason === "勿扰时段，消息继续积累") ? quietWords : V.said(j.wait_reason));

    if (locked) {
      root.append(el("div", {class: "notice", role: "note"}, t("历史记录已锁定，消息与来源已隐藏。"), " ",
        el("button", {onclick: () => V.open("privacy")}, t("去解锁"))));
    }

    // Now: presence, the player, mute.
    const playing = jobs.find((j) => j.id === playback.job_id);
    const activeStates = ["playing", "speaking", "synthesizing"];
    const busy = Boolean(playback.job_id) && (activeStates.includes(text(playback.status)) || playback.paused);
    const nowLines = [
      el("div", {class: "row"}, el("span", {class: "big", id: "presence-state"}, t("在场：") + word(presence.state || "unknown")),
         presence.reason ? el("span", {class: "muted", id: "presence-reason"}, "— " + V.said(presence.reason)) : null,
         // On the presence line, so that the controls below stay where they are.
         muted ? el("span", {class: "badge warn", id: "muted-badge"}, t("已静音")) : null,
         quietUntil ? el("span", {class: "badge warn", id: "quiet-badge"}, quietWords) : null),
    ];
    if (busy) {
      nowLines.push(el("div", {class: "row", id: "now-playing"},
        el("strong", {}, playback.paused ? t("已暂停：") : t("正在播报：")),
        playing ? el("span", {class: "subject"}, V.jobTitle(playing) || text(playing.text)) : t("一条消息")));
    } else {
      nowLines.push(el("div", {class: "row muted", id: "now-playing"}, t("现在没有正在播报的消息。")));
    }
    if (snapshot.tts_billing_blocked) nowLines.push(el("div", {class: "banner"}, t("语音合成已暂停：") + V.said(snapshot.tts_billing_blocked)));
    // The message the service replays as the last one heard (as its global
    // shortcut does); the snapshot names it.
    const lastHeard = text(playback.last_completed_job_id);
    nowLines.push(el("div", {class: "row"},
      busy && !playback.paused ? el("button", {id: "player-pause", onclick: () => act(status, "player_action", {action: "pause"}, reload, t("已暂停"))}, t("暂停")) : null,
      busy && playback.paused ? el("button", {id: "player-resume", onclick: () => act(status, "player_action", {action: "resume"}, reload, t("已继续播报"))}, t("继续")) : null,
      busy ? el("button", {id: "player-skip", onclick: () => act(status, "player_action", {action: "skip"}, reload, t("已跳过这一条"))}, t("跳过")) : null,
      lastHeard ? el("button", {id: "player-replay", onclick: () => act(status, "job_action", {id: lastHeard, action: "replay"}, reload,
        t("已排队重播上一条"))}, t("重播上一条")) : null,
      el("button", {id: "mute", "aria-pressed": muted ? "true" : "false",
                    onclick: () => act(status, "set_muted", {muted: !muted}, reload, muted ? t("已取消静音") : t("已静音"))}, muted ? t("取消静音") : t("静音")),
      el("button", {id: "check-and-speak", onclick: () => act(status, "check_and_speak", {}, reload, t("正在检查新消息"))}, t("检查并播报"))));
    const speak = form([{key: "text", label: t("朗读一段文字"), kind: "text", required: true, maxLength: 5000}], {},
      [el("button", {id: "speak", onclick: () => speak.submit("submit_speech", (v) => ({text: v.text}), reload, null, t("已加入播报队列"))}, t("朗读"))], "speech-");
    nowLines.push(fold("speak-fold", t("朗读一段文字"), null, opened, speak.node));

    // Quiet hours, beside the controls of what is spoken now, folded to
    // their state. Equal start and end times mean never quiet, so a schedule
    // that is on needs two different times.
    const quiet = form([
      {key: "quiet_schedule_enabled", label: t("按时间段勿扰"), kind: "checkbox"},
      {key: "quiet_start", label: t("开始"), kind: "time", required: true},
      {key: "quiet_end", label: t("结束"), kind: "time", required: true,
       validate: (v, all) => (all.quiet_schedule_enabled && v === all.quiet_start ? t("开始与结束相同的勿扰时间从不生效，请选择不同的时间") : "")},
    ], settings, [el("button", {class: "primary", id: "quiet-save", onclick: () => quiet.submit("update_settings",
      (v) => ({patch: v, expected_revision: snapshot.settings_revision}), reload)}, t("保存"))], "quiet-");
    const quietState = locked ? null : quietUntil ? quietWords : settings.quiet_schedule_enabled
      ? t("每天 {0}–{1}", text(settings.quiet_start), text(settings.quiet_end)) : t("未开启");
    nowLines.push(fold("quiet-fold", t("勿扰时间"), quietState, opened,
      el("p", {class: "muted"}, t("勿扰时间内 VURN 不播报，消息会等待。")), locked ? V.unlockToSee() : quiet.node));
    root.append(card(t("现在"), ...nowLines));

    // The reminder time the caption window asked for.
    const picker = snapshot.caption_time_picker;
    if (Array.isArray(picker) && picker.length === 2) {
      const chosen = form([{key: "at", label: t("提醒时间"), kind: "datetime", required: true}], {},
        [el("button", {class: "primary", onclick: () => chosen.submit("job_action",
           (v) => ({id: String(picker[0]), action: "caption-time:" + picker[1] + ":" + String(v.at)}), reload, null, t("提醒时间已设定"))}, t("确定")),
         el("button", {onclick: () => act(status, "job_action", {id: String(picker[0]), action: "caption-time:" + picker[1] + ":cancel"}, reload)}, t("取消"))]);
      root.append(card(t("选择提醒时间"), chosen.node));
    }

    // First run: the steps still open, in one card shown while it holds one.
    const steps = el("section", {class: "card steps", id: "first-run", hidden: true});
    const shown = () => { steps.hidden = !steps.querySelector(".step"); };
    root.append(steps);
    if (!locked) {
      // The step stays until the voice in use has spoken (a sample of an
      // earlier voice does not count).
      if (!V.voiceConfirmed(snapshot)) {
        const sampleText = t("你好，我是 VURN。以后有消息时，我会这样读给你听。");
        steps.append(step("step-voice", t("第一步：选择声音并试听"), t("还没有确认能播报的声音。使用系统语音，然后试听一段。"),
          el("button", {class: "primary", id: "step-voice-sample", onclick: async () => {
            const speech = settings.speech || {};
            if (speech.provider !== "system") {
              const saved = await act(status, "update_settings",
                {patch: {speech: {provider: "system"}}, expected_revision: snapshot.settings_revision});
              if (!saved.ok) return;
            }
            act(status, "submit_sample", {text: sampleText}, null, t("试听已开始"));
          }}, t("使用系统语音并试听")), el("button", {onclick: () => V.open("speech")}, t("其他声音…"))));
      }
      const mail = sources.filter((s) => s.kind === "mail");
      if (!mail.length) {
        steps.append(step("step-mail", t("添加邮件账户"), t("还没有邮件来源。添加邮件账户并测试连接后，新邮件会被摘要播报。"),
          el("button", {class: "primary", onclick: () => V.open("mail-accounts")}, t("添加邮件账户"))));
      }
      const agents = el("div", {});
      steps.append(agents);
      shown();
      call("manage_mcp", {}).then((report) => {
        const clients = ["claude", "codex", "cursor"];
        const any = clients.some((c) => hookInstalled(report, c) || text(report && report[c]) === "installed");
        if (any) return;
        agents.replaceChildren(step("step-agent", t("注册编程助手"), t("还没有注册编程助手。注册后，编程助手完成任务或需要你时，VURN 会告诉你。"),
          clients.map((client) => el("button", {id: "step-agent-" + client,
            onclick: () => act(status, "manage_mcp", {hook: {client, install: true}}, reload, t("已注册"))}, t("注册 {0}", clientName(client))))));
        shown();
      }).catch(() => {});
    }

    // What waits and why.
    const waiting = el("div", {id: "waiting"});
    root.append(card(t("等待播报或需要处理"), waiting));
    // A message that waits because its source has AI summaries off offers
    // to turn them on for that source.
    const summaryOff = (j) => {
      const source = sources.find((s) => s.id === j.source_id);
      if (!source || source.summary_enabled || j.wait_reason !== "未启用 AI 整理；消息已保留，不自动播报原文") return null;
      return el("button", {class: "summary-on", onclick: () => act(status, "save_source", {source: {...source, summary_enabled: true}}, reload,
        t("已为“{0}”开启 AI 摘要", V.sourceName(source)))}, t("为这个来源开启 AI 摘要"));
    };
    // A failed message is retried from its row.
    const retry = (j) => (j.status === "failed" && !j.handled
      ? el("button", {class: "retry", onclick: () => act(status, "job_action", {id: String(j.id), action: "retry"}, reload, t("已请求重试"))}, t("重试"))
      : null);
    // A reminder due later is scheduled, not waiting: it is listed under its time.
    const scheduled = (j) => j.kind === "reminder" && j.status === "queued" && Number.isFinite(j.ready_at) && j.ready_at > Date.now();
    if (!locked) {
      loadInto(waiting, "get_messages", {query: {view: "pending", limit: 20}}, (value, box) => {
        const all = list(value, "items").filter((j) => j.id !== playback.job_id);
        // Messages of one source that would show the same row are one row,
        // the newest standing for the others with their count; a source's
        // AI summaries are offered once, on its newest row.
        const rows = [];
        const same = new Map();
        const offered = new Set();
        for (const j of all.filter((r) => !scheduled(r))) {
          const key = [j.source_id, j.title, j.preview || j.text, j.error || j.wait_reason, j.status].map(text).join("\n");
          if (same.has(key)) { same.get(key).count += 1; continue; }
          const row = {...j, count: 1, offer: !offered.has(j.source_id)};
          if (summaryOff(j)) offered.add(j.source_id);
          same.set(key, row);
          rows.push(row);
        }
        const actions = (j) => [j.offer ? summaryOff(j) : null, retry(j)].filter(Boolean);
        short(box, "waiting", records([
          // The message, and under it where it came from and when.
          {label: t("消息"), value: (j) => [titled(j, "subject"),
            el("div", {class: "muted"}, [sourceName(j), j.count > 1 ? t("{0} 条消息等待播报", j.count) : null, ago(j.created_at)]
              .filter(Boolean).join(" · "))]},
          {label: t("原因"), value: (j) => reasonOf(j) || word(j.status)},
          ...(rows.some((j) => actions(j).length) ? [{label: t("操作"), value: (j) => actions(j)}] : []),
        ], rows, {empty: t("没有等待播报的消息。"), class: "home-waiting"}));
        const later = all.filter(scheduled).sort((a, b) => a.ready_at - b.ready_at);
        if (later.length) {
          box.append(el("h3", {}, t("已计划")), records([
            {label: t("时间"), value: (j) => when(j.ready_at)},
            {label: t("消息"), value: (j) => clamp("subject", V.jobTitle(j) || V.content(j.preview || j.text))},
          ], later, {class: "home-scheduled"}));
        }
      });
    }

    // The last messages, with search and their detail.
    const search = el("input", {type: "search", id: "message-search", maxlength: 256, "aria-label": t("搜索消息"), value: view.search});
    const messages = el("div", {id: "messages"});
    const detail = el("div", {id: "message-detail"});
    const findForm = el("form", {class: "row", role: "search", onsubmit: (e) => {
      e.preventDefault();
      view.search = search.value.trim();
      page({search: view.search || null});
    }},
      el("label", {for: "message-search"}, t("搜索消息")), search, el("button", {type: "submit"}, t("搜索")));
    root.append(el("section", {class: "card"}, el("div", {class: "row card-head"}, el("h2", {}, t("最近的消息")), findForm), messages), detail);
    const page = (query) => loadInto(messages, "get_messages", {query: {limit: 20, ...query}}, (value, box) => {
      const items = list(value, "items");
      const older = value && Array.isArray(value.next)
        ? el("button", {id: "messages-older", onclick: () => page({...query, before: value.next})}, t("更早的消息")) : null;
      short(box, "messages", records([
        {label: t("时间"), value: (m) => when(m.created_at)},
        {label: t("消息来源"), value: (m) => sourceName(m)},
        {label: t("消息"), value: (m) => titled(m), class: "subject"},
        {label: t("状态"), value: (m) => word(m.status)},
      ], items, {open: (m) => showDetail(m), openLabel: t("详情"), empty: t("没有消息。"), class: "home-messages",
                 name: (m) => V.jobTitle(m) || V.content(m.search_excerpt || m.preview || m.text)}), older);
    });
    // `again`: drawn again by a redraw, with the outcome of the action that led to it.
    const showDetail = (row, again) => loadInto(detail, "get_message_detail", {id: String(row.id)}, (value, box) => {
      view.detail = row;
      const job = (value && value.job) || value || {};
      const revision = Number.isInteger(value && value.revision) ? value.revision : (Number.isInteger(job.revision) ? job.revision : 0);
      const id = String(row.id);
      const extra = el("div", {});
      const line = statusLine();
      const eventIds = list(job.event_ids || (value && value.event_ids));
      const firstEvent = eventIds.length ? String(eventIds[0]) : (list(value && value.events)[0] || {}).id;
      const mailish = row.kind === "mail" || text(row.source_id).length && sources.some((s) => s.id === row.source_id && s.kind === "mail");
      // A row whose verification code the service masked shows the content
      // here only when asked.
      const masked = [row.title, row.preview, row.search_excerpt].some((s) => text(s).includes("••••••"));
      const content = () => el("div", {class: "body-text", id: "message-content"}, V.content(job.text || row.preview || row.text));
      const body = masked ? el("div", {}, el("button", {id: "message-show", onclick: () => body.replaceChildren(content())}, t("显示内容"))) : content();
      box.append(el("section", {class: "card", id: "message-card", "aria-label": t("消息详情")}, el("h2", {}, V.jobTitle(row) || t("消息详情")),
        facts([[t("时间"), when(row.created_at)], [t("消息来源"), sourceName(row)], [t("状态"), word(row.status)],
               [t("原因"), row.error ? V.said(row.wait_reason) : reasonOf(row)], [t("错误"), V.said(row.error)]]),
        body,
        el("div", {class: "row"},
          el("button", {onclick: () => act(line, "job_action", {id, action: "replay"}, reload)}, t("重播")),
          el("button", {onclick: () => act(line, "job_action", {id, action: row.handled ? "unhandled" : "handled"}, reload)}, row.handled ? t("标为未处理") : t("标为已处理")),
          // Offered where the service retries: a failed job, an interrupted one
          // with speech, or one waiting for its summary after an error.
          !row.handled && (row.status === "failed" || (row.status === "interrupted" && list(job.speech && job.speech.parts).length)
            || (row.status === "pending_summary" && row.error))
            ? el("button", {id: "message-retry", onclick: () => act(line, "job_action", {id, action: "retry"}, reload, t("已请求重试"))}, t("重试")) : null,
          el("button", {onclick: () => loadInto(extra, "get_message_text", {id, offset: 0, revision},
            (full, b) => b.append(el("h3", {}, t("全文")), el("div", {class: "body-text"}, text(full && (full.text !== undefined ? full.text : full)))))}, t("全文")),
          el("button", {onclick: () => loadInto(extra, "get_message_events", {id, offset: 0, revision},
            (events, b) => b.append(el("h3", {}, t("经过")), records([
              {label: t("时间"), value: (e) => when(e.at || e.created_at || e.occurred_at)},
              {label: t("事件"), value: (e) => V.said(e.label || e.kind || e.event || e.name)},
              {label: t("说明"), value: (e) => V.said(e.detail || e.text || e.title)},
            ], list(events, "items").length ? list(events, "items") : list(events, "events"))))}, t("经过")),
          el("button", {onclick: () => act(line, "prepare_reading_points", {id, retry: false}, null, t("正在准备要点"))}, t("准备要点")),
          el("button", {onclick: () => act(line, "retry_full_translation", {id}, null, t("已开始重新翻译"))}, t("重新翻译全文")),
          firstEvent ? el("button", {onclick: () => loadInto(extra, "get_summary_evidence", {id, event_id: String(firstEvent)},
            (ev, b) => b.append(el("h3", {}, t("摘要依据")), facts([[t("标题"), text(ev && ev.title)], [t("发件人"), text(ev && (ev.sender || ev.from))],
              [t("时间"), when(ev && (ev.received_at || ev.created_at))]]), el("div", {class: "body-text"}, text(ev && (ev.body || ev.text)))))}, t("摘要依据")) : null,
          mailish && firstEvent ? el("button", {onclick: () => loadInto(extra, "get_mail_original", {job_id: id, event_id: String(firstEvent)},
            (mailValue, b) => b.append(mailView(mailValue, t("原始邮件"))))}, t("原始邮件")) : null,
          // A mail's summary is made again only while its message waits unplayed and unhandled.
          mailish && firstEvent && !row.handled && ["failed", "queued", "pending_summary"].includes(row.status)
            ? el("button", {onclick: () => act(line, "recover_mail_summary", {job_id: id, event_id: String(firstEvent)},
            (mailValue) => extra.replaceChildren(mailView(mailValue, t("恢复的邮件"))))}, t("恢复邮件摘要")) : null),
        line, extra));
      if (again) V.recall(line);
      else box.querySelector("#message-card").scrollIntoView({block: "nearest"});
    });
    const mailView = (m, title) => el("div", {}, el("h3", {}, title),
      facts([[t("主题"), text(m && m.subject)], [t("发件人"), text(m && m.from)], [t("日期"), V.mailDate(m && m.date)]]),
      el("div", {class: "body-text"}, text(m && m.body)));
    if (!locked) {
      page(view.search ? {search: view.search} : {}).then((value) => {
        if (!view.detail) return;
        const fresh = list(value, "items").find((m) => String(m.id) === String(view.detail.id));
        showDetail(fresh || view.detail, true);
      });
    }

    // Sources and their health.
    const health = (s) => {
      const config = s.config || {};
      if (!s.enabled) return el("span", {class: "badge"}, "○ " + t("已停用"));
      const mailState = snapshot.diagnostics && snapshot.diagnostics.mail && snapshot.diagnostics.mail[s.id];
      const error = mailState && (mailState.error || mailState.last_error);
      if (s.kind === "mail" && error) return el("span", {class: "badge bad"}, "✗ " + V.said(error));
      if (s.kind === "mail" && config.password_configured === false) return el("span", {class: "badge bad"}, "✗ " + t("缺少密码"));
      if (s.kind === "mail" && snapshot.onboarding && snapshot.onboarding.mail_tested && snapshot.onboarding.mail_tested[s.id] === false) {
        return el("span", {class: "badge warn"}, "! " + t("未测试连接"));
      }
      if (s.kind === "notification" && !settings.notifications_enabled) {
        return el("span", {class: "badge warn"}, "! " + t("收不到通知：“{0}”已关闭", t("接收桌面通知")));
      }
      if (s.kind === "webhook") {
        return Number.isFinite(config.last_received_at)
          ? el("span", {class: "badge good"}, "✓ " + t("最近收到：{0}", ago(config.last_received_at)))
          : el("span", {class: "badge"}, t("尚未收到消息"));
      }
      return el("span", {class: "badge good"}, "✓ " + t("正常"));
    };
    // One line per source, side by side: its name, its kind and its health.
    root.append(card(t("来源"), el("div", {class: "row"}, sources.length
      ? el("ul", {class: "chips", id: "home-sources"}, sources.map((s) => el("li", {},
        el("span", {class: "source-name"}, V.sourceName(s)), el("span", {class: "muted"}, V.kindName(s.kind)), health(s))))
      : el("div", {class: "muted empty"}, locked ? t("历史记录已锁定。") : t("还没有来源。")),
      el("button", {onclick: () => V.open("sources")}, t("管理来源")))));

    // A first-run step on one line where it fits: its title, what is
    // missing and the controls that do it.
    function step(id, title, what, ...controls) {
      return el("div", {class: "step", id}, el("div", {class: "what"}, el("h2", {}, title), " ", what), el("div", {class: "row"}, controls));
    }
    // A message's title first, then its content unless it only repeats the
    // title: two lines at most.
    function titled(m, className = null) {
      const title = V.jobTitle(m);
      const content = V.content(m.search_excerpt || m.preview || m.text);
      const again = title && content.trim() === title.trim();
      return clamp(className, title ? el("strong", {}, title) : null, title && !again ? " " : null, again ? null : content);
    }
    // A cell's text cut after two lines, whole in its tooltip (and in the
    // message's details).
    function clamp(className, ...children) {
      const node = el("div", {class: className ? "clamp " + className : "clamp"}, children);
      node.title = node.textContent;
      return node;
    }

    // A table that shows its first rows, and the rest after Show more (kept
    // through redraws); `after` (the next page's button) once all are shown.
    function short(box, id, table, after) {
      box.append(table);
      const rows = [...table.querySelectorAll("tbody tr")];
      if (rows.length <= HOME_ROWS || expanded.has(id)) {
        if (after) box.append(after);
        return;
      }
      for (const row of rows.slice(HOME_ROWS)) row.hidden = true;
      const more = el("button", {id: id + "-more", onclick: () => {
        expanded.add(id);
        for (const row of rows) row.hidden = false;
        more.replaceWith(...(after ? [after] : []));
      }}, t("显示更多（还有 {0} 条）", rows.length - HOME_ROWS));
      box.append(more);
    }


    function sourceName(row) {
      const found = sources.find((s) => s.id === row.source_id);
      // The window's built-in source carries the coding agents' signals too;
      // their messages name their agent.
      if (found && found.id === "local-ui" && row.source_name && row.source_name !== found.name) return text(row.source_name);
      return (found ? V.sourceName(found) : V.sourceName({id: row.source_id, name: row.source_name})) || V.kindName(row.kind);
    }
  },
});

function clientName(client) {
  return {claude: "Claude Code", codex: "Codex", cursor: "Cursor"}[client] || client;
}

// Whether the hook report lists `client`'s hook as installed.
function hookInstalled(report, client) {
  const hooks = report && report.hooks;
  if (!hooks) return false;
  const entry = Array.isArray(hooks) ? hooks.find((h) => h && h.client === client) : hooks[client];
  if (!entry) return false;
  if (typeof entry === "string") return entry === "installed";
  return Boolean(entry.installed) || entry.state === "installed" || entry.status === "installed";
}
