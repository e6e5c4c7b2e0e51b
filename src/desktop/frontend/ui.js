"use strict";
// Shared components of the pages: the texts in both languages, elements,
// times, the failure banner, forms built from field lists and record tables.
// Every text from the service, a message, a source or a mail goes into the
// page as text (text nodes, textContent, attributes set through the DOM),
// never as markup.
window.Vurn = (() => {
  // One English per text: the system's language catalogue (ui_catalog.js,
  // the service's own table), and for the window's texts it lacks, the
  // window's table (texts.js), which repeats none of the catalogue's.
  const catalog = window.VurnCatalog || {};
  const english = window.VurnTexts || {};
  const has = (table, key) => Object.prototype.hasOwnProperty.call(table, key);
  let language = "zh";
  try { language = window.localStorage.getItem("vurn-language") === "en" ? "en" : "zh"; } catch (e) { /* no storage */ }
  // Texts asked for in English that the table lacks; the page tests read it.
  const missing = new Set();

  // t("{0} 条消息等待播报", 3): the page's Chinese text, its English version
  // when the language is "en", with the placeholders filled; a plural form
  // "{0|message|messages}" takes the word for its count.
  function t(text, ...args) {
    let out = text;
    if (language === "en") {
      if (has(catalog, text)) out = catalog[text];
      else if (has(english, text)) out = english[text];
      else missing.add(text);
    }
    return out.replace(/\{(\d)\|([^|{}]*)\|([^|{}]*)\}/g, (whole, n, one, many) =>
      (args[n] === undefined ? whole : Number(args[n]) === 1 ? one : many))
      .replace(/\{(\d)\}/g, (whole, n) => (args[n] === undefined ? whole : String(args[n])));
  }
  function setLanguage(value) {
    language = value === "en" ? "en" : "zh";
    document.documentElement.lang = language === "en" ? "en" : "zh-CN";
    try { window.localStorage.setItem("vurn-language", language); } catch (e) { /* no storage */ }
  }
  function lang() { return language; }

  // el("button", {class: "primary", onclick: fn}, "text", child…): children
  // that are not nodes become text nodes.
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
      else if (key === "value") node.value = value;
      else if (key === "checked") node.checked = Boolean(value);
      else node.setAttribute(key, value === true ? "" : String(value));
    }
    for (const child of children.flat(Infinity)) {
      if (child === undefined || child === null || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  function text(value) {
    if (value === undefined || value === null) return "";
    return typeof value === "string" ? value : String(value);
  }

  // Times in the user's zone in one form, the one the date and time fields
  // take: 2026-12-29 17:45 (the web view's own date fields would follow the
  // system's locale, not the page's language). The zone's rules are the
  // computer's, as the service reads them (the snapshot's local_clock): the
  // web view's own zone data can be older than the system's, so its local
  // time decides nothing here.
  const pad = (n) => String(n).padStart(2, "0");
  let clock = null;
  function learnClock(snapshot) {
    const given = snapshot && snapshot.local_clock;
    const spans = given && Array.isArray(given.offsets)
      ? given.offsets.filter((s) => s && Number.isFinite(s.from) && Number.isFinite(s.offset_seconds)) : [];
    if (spans.length) clock = spans;
  }
  // The computer's offset from UTC in seconds at `ms`; before any snapshot
  // gave the clock, the web view's, for showing a time only.
  function offsetAt(ms) {
    if (!clock) return -new Date(ms).getTimezoneOffset() * 60;
    let offset = clock[0].offset_seconds;
    for (const span of clock) {
      if (span.from > ms) break;
      offset = span.offset_seconds;
    }
    return offset;
  }
  function when(ms) {
    if (!Number.isFinite(ms)) return "";
    const d = new Date(ms + offsetAt(ms) * 1000);
    return d.getUTCFullYear() + "-" + pad(d.getUTCMonth() + 1) + "-" + pad(d.getUTCDate()) + " " + pad(d.getUTCHours()) + ":" + pad(d.getUTCMinutes());
  }
  // A local date as a date field holds it: 2026-12-29.
  function localDate(ms) { return when(ms).slice(0, 10); }
  // What a date, time or date-and-time field holds: its text in that form,
  // and the value it stands for (null when it stands for none).
  const shapes = {
    date: {hint: "YYYY-MM-DD", read: (v) => (/^\d{4}-\d{2}-\d{2}$/.test(v) && wallTime(v + " 00:00") !== null ? v : null)},
    time: {hint: "HH:MM", read: (v) => (/^([01]\d|2[0-3]):[0-5]\d$/.test(v) ? v : null)},
    datetime: {hint: "YYYY-MM-DD HH:MM", read: (v) => localTime(v)},
  };
  // The local calendar time typed, as ms of the same reading in UTC; null
  // for no such date (2027-02-30).
  function wallTime(v) {
    const m = /^(\d{4})-(\d{2})-(\d{2})[ T]([01]\d|2[0-3]):([0-5]\d)$/.exec(v);
    if (!m) return null;
    const d = new Date(0);
    d.setUTCFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    d.setUTCHours(Number(m[4]), Number(m[5]), 0, 0);
    return d.getUTCMonth() === Number(m[2]) - 1 && d.getUTCDate() === Number(m[3]) ? d.getTime() : null;
  }
  // The instant of a local time typed, by the computer's rules: null for
  // none, as in the hour skipped when the clocks go forward; of the two in
  // the hour repeated when they go back, the earlier.
  function localTime(v) {
    const wall = wallTime(v);
    if (wall === null || !clock) return null;
    const offsets = [...new Set(clock.map((s) => s.offset_seconds))];
    const instants = offsets.map((o) => wall - o * 1000).filter((ms) => offsetAt(ms) * 1000 === wall - ms);
    return instants.length ? Math.min(...instants) : null;
  }
  // A mail's own date header in the page's one format; a header that reads as no date stays as it is.
  function mailDate(header) {
    const ms = Date.parse(text(header));
    return Number.isFinite(ms) ? when(ms) : text(header);
  }
  function ago(ms) {
    if (!Number.isFinite(ms)) return "";
    const minutes = Math.round((Date.now() - ms) / 60000);
    if (minutes < 1) return t("刚刚");
    if (minutes === 1) return t("1 分钟前");
    if (minutes < 60) return t("{0} 分钟前", minutes);
    if (minutes < 90) return t("1 小时前");
    if (minutes < 48 * 60) return t("{0} 小时前", Math.round(minutes / 60));
    return when(ms);
  }
  // A text the service wrote (a presence or wait reason, a failure text, a
  // built-in name, a state code) in the page language. The service writes
  // its own texts in Chinese and its protocol and provider errors in
  // English; both are shown through the catalogue: Chinese to English for
  // "en", an English sentence to the catalogue's Chinese for "zh". A text
  // composed from a catalogue entry with placeholders ("IMAP {0}：{1}…") is
  // matched against it, each part mapped again, and so is a fixed lead-in
  // ("连接失败：") with the rest after it. The service's texts the catalogue
  // lacks take the window's tables of service texts. A state code (a wait
  // reason) is shown as its word. Texts that are none of these (a mail
  // server's words, a user's name) stay as they came.
  const serviceTexts = window.VurnServiceTexts || {};
  const servicePatterns = window.VurnServicePatterns || [];
  const protocolTexts = window.VurnProtocolTexts || {};
  let chinese = null;
  let composed = null;
  const pattern = (form) => new RegExp("^" + form.split(/(\{\d\})/).map((piece) => (/^\{\d\}$/.test(piece) ? "(.+?)"
    : piece.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))).join("") + "$", "s");
  const numbers = (form) => [...form.matchAll(/\{(\d)\}/g)].map((m) => Number(m[1]));
  function tables() {
    if (chinese) return;
    chinese = new Map(Object.entries(protocolTexts));
    composed = {en: [], zh: []};
    // Only forms with enough fixed text to tell a text apart ("授权{0}"
    // would take any text that begins with 授权).
    const specific = (form) => form.replace(/\{\d(\|[^|{}]*\|[^|{}]*)?\}|[\s\p{P}]/gu, "").length >= 4;
    for (const [zh, en] of Object.entries(catalog)) {
      if (!chinese.has(en)) chinese.set(en, zh);
      if (!/\{\d\}/.test(zh) || !specific(zh) || !specific(en)) continue;
      composed.en.push([pattern(zh), numbers(zh), en]);
      if (!/\{\d\|/.test(en)) composed.zh.push([pattern(en), numbers(en), zh]);
    }
    // The window's own patterns are the broader ones, tried last.
    for (const [re, out] of servicePatterns) composed.en.push([re, null, out]);
  }
  function fixed(s) {
    tables();
    if (language !== "en") return chinese.has(s) ? chinese.get(s) : null;
    if (has(serviceTexts, s)) return serviceTexts[s];
    if (has(catalog, s)) return catalog[s];
    return null;
  }
  function said(value) {
    const s = text(value);
    if (s === "") return s;
    if (/^[a-z]+(_[a-z]+)*$/.test(s) && has(words, s)) return word(s);
    const whole = fixed(s);
    if (whole !== null) return whole;
    for (const [re, order, out] of composed[language === "en" ? "en" : "zh"]) {
      const parts = s.match(re);
      if (!parts) continue;
      // The n-th capture holds the placeholder that comes n-th in the form.
      const part = (n) => (order ? parts[order.indexOf(Number(n)) + 1] : parts[Number(n) + 1]);
      return out.replace(/\{(\d)\|([^|{}]*)\|([^|{}]*)\}/g, (all, n, one, many) => (Number(part(n)) === 1 ? one : many))
        .replace(/\{(\d)\}/g, (all, n) => (part(n) === s ? s : said(part(n))));
    }
    const lead = s.match(/^(.+?[：:])\s*(.+)$/s);
    const head = lead ? fixed(lead[1]) || fixed(lead[1].slice(0, -1)) : null;
    if (head !== null) return head.replace(/[：:]?\s*$/, language === "en" ? ": " : "：") + said(lead[2]);
    return s;
  }
  // A message's text as the page shows it: the sender line the service
  // writes before a mail's body ("发件人：…") in the page language, also
  // where an excerpt joins it to the title with a space; the rest as it was
  // written.
  function content(value) {
    const s = text(value);
    return language === "en" ? s.replace(/(^|\s|：)发件人：/g, (all, before) => before + t("发件人：")) : s;
  }
  // The name of a source in the page: the built-in sources' names follow the
  // page language; a name the user gave stays as it is.
  const builtinSources = ["local-ui", "env-client", "mail-env", "codex-hook"];
  function sourceName(source) {
    if (!source) return "";
    return builtinSources.includes(source.id) ? said(source.name) : text(source.name);
  }
  // A message's title as the page shows it: a briefing's title is the
  // service's own text (made in the language of its day) and follows the
  // page language; any other title stays as it was written.
  function jobTitle(job) {
    if (!job) return "";
    return job.kind === "briefing" ? said(job.title) : text(job.title);
  }
  function yesNo(flag) { return flag ? t("是") : t("否"); }

  // The text of a rejected call: the web view rejects with an Error whose
  // message is the command's text.
  function reasonText(reason) {
    if (typeof reason === "string") return reason;
    if (reason instanceof Error) return reason.message;
    return text(reason && reason.message) || t("未知错误");
  }

  function call(name, args) {
    return window.vurn.invoke(name, args || {}).then((result) => {
      if (name === "get_snapshot") learnClock(result);
      return result;
    }, (reason) => { throw reasonText(reason); });
  }

  // A word as a POSIX shell reads it back: as it is where that is safe, else quoted.
  function shellQuote(word) {
    return /^[A-Za-z0-9_\/.:@%+=,-]+$/.test(word) ? word : "'" + word.replace(/'/g, "'\\''") + "'";
  }
  // The console command `rest` for this window's service: with the data
  // directory the window was started for (the desktop sets it before the
  // pages run), else the installed service's.
  function consoleCommand(rest) {
    // The console program by its full path where the search path does not find it.
    const program = window.VurnConsoleProgram;
    const vurn = typeof program === "string" && program !== "" ? shellQuote(program) : "vurn";
    const dir = window.VurnServiceDataDir;
    if (typeof dir !== "string" || dir === "") return vurn + " " + rest;
    return vurn + " --data-dir " + shellQuote(dir) + " " + rest;
  }
  function startCommand() { return consoleCommand("service start"); }

  const STOPPED = ["Service is stopped or unavailable", "Service subscription unavailable", "服务无法连接"];
  // What a command's failure means for the user: its kind, a sentence in the
  // page language with the next step, the field it names, the category the
  // window's log gets, and the next step as an action.
  function explain(failure) {
    const raw = text(failure);
    const colon = raw.match(/^([a-z_]+): (.*)$/s);
    const code = colon ? colon[1] : "";
    const argument = raw.match(/^Invalid argument `([^`]+)`/);
    const kind = STOPPED.some((s) => raw.startsWith(s)) ? "stopped"
      : raw === "Reload settings before saving" ? "configuration_conflict"
      : argument ? "invalid_params"
      : /timed out/i.test(raw) ? "timeout"
      : code || "other";
    const table = {
      stopped: ["VURN 服务没有运行。请在终端运行 {0} 启动服务，页面会自动重新连接。", "network", null],
      configuration_conflict: ["设置已在别处更改。请重新载入页面后再保存。", "configuration", "reload"],
      configuration_file_changed: ["配置文件被外部修改。请重启服务并重新载入后再保存。", "configuration", "reload"],
      revision_required: ["页面上的内容已过期。请重新载入后再保存。", "configuration", "reload"],
      history_locked: ["历史记录已锁定。请先解锁历史记录。", "permission", "unlock"],
      action_failed: ["操作没有完成。详细原因记录在服务日志中，可打开日志文件夹查看。", "unknown", "logs"],
      invalid_params: ["输入的内容无效，请检查标出的字段。", "protocol", null],
      invalid_request: ["请求无效，请检查输入后重试。", "protocol", null],
      invalid_reminder_time: ["请选择未来一年内的提醒时间。", "configuration", null],
      invalid_reminder_text: ["提醒内容须为 1 到 1000 个字。", "configuration", null],
      reminder_revision_conflict: ["计划已更新，请重新打开后再保存。", "configuration", "reload"],
      shortcut_duplicate: ["全局热键不能使用同一个组合键。", "configuration", null],
      identity_already_enrolled: ["已有身份档案，请使用立即核验。", "configuration", null],
      service_stopping: ["服务正在停止。请稍后重新启动服务。", "network", null],
      unauthenticated: ["窗口与服务的连接未通过验证。请重新打开窗口。", "authentication", null],
      too_many_requests: ["服务正忙，请稍后再试。", "network", null],
      timeout: ["服务没有及时回应。请查看操作结果后再重试。", "timeout", "reload"],
      storage_unavailable: ["服务无法读写数据。请打开日志文件夹查看原因。", "unknown", "logs"],
      query_failed: ["服务无法读取数据。请打开日志文件夹查看原因。", "unknown", "logs"],
      content_changed: ["内容已更新，请重新打开这条记录。", "configuration", "reload"],
      preview_unavailable: ["摄像头预览不可用。请确认窗口可见、摄像头已连接。", "permission", null],
      operation_in_progress: ["这项操作正在别处进行，请稍后查看结果。", "unknown", "reload"],
      request_key_conflict: ["这项操作的请求已使用过，请重新载入后再试。", "protocol", "reload"],
      gui_unavailable: ["窗口无法显示，用户会话可能未激活。", "unknown", null],
      key_refused: ["服务器拒绝了密钥。请检查密钥是否正确、是否仍然有效，保存后再测试。", "authentication", null],
      server_unreachable: ["无法连接服务器。请检查服务地址和网络连接后再测试。", "network", null],
      server_answered: ["服务器返回了错误状态。请稍后再测试，或检查服务地址。", "network", null],
      key_for_other_address: [/请先在 AI 摘要中/.test(raw) ? "AI 摘要服务的密钥是为另一个服务地址保存的。请在“AI 服务”页的“密钥”中为现在的地址重新保存，再测试。"
        : "这个密钥是为另一个服务地址保存的。请在本页“密钥”中为现在的地址重新保存，再测试。", "configuration", null],
    };
    const [sentence, category, next] = table[kind] || (kind.startsWith("shortcut_conflict")
      ? ["快捷键已被其他程序占用，请换一个组合键。", "configuration", null]
      : ["操作没有完成。", "unknown", "logs"]);
    // The service's words, unless they only repeat that the action failed
    // or what the sentence already says.
    const quiet = {key_refused: true, server_unreachable: true, key_for_other_address: true, shortcut_duplicate: true};
    const detail = colon ? colon[2] : raw;
    // "The server answered 503": the sentence names the status.
    const answered = kind === "server_answered" ? detail.match(/(\d{3})\s*$/) : null;
    if (answered) {
      return {kind, message: t("服务器返回了 {0}。请稍后再测试，或检查服务地址。", answered[1]), category, next, field: null, detail: ""};
    }
    return {kind, message: t(sentence, startCommand()), category, next, field: argument ? argument[1] : null,
            detail: /^Action failed; inspect redacted service diagnostics$/.test(detail) || quiet[kind] ? "" : detail};
  }

  // Outcomes that answer the request as it stands (a refused key, a
  // server's status, a taken shortcut, an edit made elsewhere) are no fault.
  const outcomes = new Set(["configuration_conflict", "configuration_file_changed", "revision_required", "reminder_revision_conflict",
    "content_changed", "shortcut_duplicate", "key_refused", "server_unreachable", "server_answered", "identity_already_enrolled",
    "invalid_reminder_time", "invalid_reminder_text", "key_for_other_address"]);
  const expected = (kind) => outcomes.has(kind) || kind.startsWith("shortcut_conflict");

  // A banner for a failed command: the sentence, the service's own words,
  // and the next step as a button. Each failure is reported to the window's
  // log once.
  function banner(failure, operation) {
    const info = explain(failure);
    window.vurn.invoke("report_operation_failure", {operation: text(operation), category: info.category}).catch(() => {});
    const node = el("div", {class: "banner", role: "alert"},
      expected(info.kind) ? null : el("strong", {}, t("出错了") + " "), info.message,
      info.detail && info.kind !== "stopped" ? el("div", {class: "detail"}, t("服务的说明：") + said(info.detail)) : null);
    const steps = el("div", {class: "row"});
    if (info.next === "reload") steps.append(el("button", {onclick: () => window.Vurn.reload()}, t("重新载入")));
    if (info.next === "unlock") steps.append(el("button", {onclick: () => window.Vurn.open("privacy")}, t("去解锁")));
    if (info.next === "logs") steps.append(el("button", {onclick: () => call("open_logs_folder", {}).catch(() => {})}, t("打开日志文件夹")));
    if (steps.childNodes.length) node.append(steps);
    node.info = info;
    return node;
  }

  // What stands in place of content a read failed to give: the failure
  // banner, or a quiet note when the service is stopped (the window's banner
  // tells that once).
  function missed(failure, operation) {
    const info = explain(failure);
    // A locked history is a normal state, not a failure.
    if (info.kind === "history_locked") return unlockToSee();
    if (info.kind !== "stopped") return banner(failure, operation);
    window.vurn.invoke("report_operation_failure", {operation: text(operation), category: info.category}).catch(() => {});
    return el("p", {class: "muted"}, t("服务运行后，这里会显示内容。"));
  }

  // A line under a group of controls: the outcome of the user's last action.
  function statusLine() {
    const line = el("div", {class: "status", role: "status", "aria-live": "polite"});
    line.ok = (message) => { line.className = "status ok"; line.replaceChildren("✓ " + message); };
    line.fail = (failure, operation) => { line.className = "status"; line.replaceChildren(banner(failure, operation)); };
    // An outcome that is no success: what happened and the next step.
    line.warn = (message) => { line.className = "status"; line.replaceChildren(el("div", {class: "field-error"}, "⚠ " + message)); };
    line.clear = () => { line.className = "status"; line.replaceChildren(); };
    return line;
  }

  // The outcome of the last action on a page, shown again by the redraw
  // that follows it on that page.
  let flash = null;
  function currentPage() { return window.Vurn.current ? window.Vurn.current() : null; }
  function remember(message) {
    const said = language;
    flash = {page: currentPage(), until: Date.now() + 4000, show: (line) => {
      const shown = recalled(message, said);
      if (shown !== null) line.ok(shown);
    }};
  }
  // `message`, said in the language `said`, in the page language, which a
  // save may have just changed: a fixed text is shown in the new language,
  // another not at all.
  function recalled(message, said) {
    if (said === language) return message;
    const tables = [catalog, english];
    if (language === "en") {
      const table = tables.find((table) => has(table, message));
      return table ? table[message] : null;
    }
    for (const table of tables) {
      const found = Object.keys(table).find((key) => table[key] === message);
      if (found !== undefined) return found;
    }
    return null;
  }
  // A failure shown on `line` moves to the redrawn page, so that a change the
  // failed action announced does not wipe out its reason.
  function rememberFailure(line) {
    const shown = [...line.childNodes];
    flash = {page: currentPage(), until: Date.now() + 4000,
             show: (next) => { next.className = "status"; next.replaceChildren(...shown); }};
  }
  // A note the page gives for an action it did not send (nothing chosen):
  // beside the control, and on the page's status line if a change redraws it.
  function note(line, message) {
    quiet();
    line.warn(message);
    rememberFailure(line);
  }
  // Shows on a redrawn page's status line the outcome that led to the redraw.
  function recall(line) {
    if (flash && flash.until > Date.now() && (!window.Vurn.current || flash.page === window.Vurn.current())) {
      flash.show(line);
    }
  }
  // A new action begins: no earlier success stays beside its outcome.
  function quiet() {
    flash = null;
    for (const line of document.querySelectorAll(".status.ok")) if (line.clear) line.clear();
  }

  // The words of an action's result {"outcome": word}.
  const outcomeWords = {opened: "已打开系统设置", requested: "请求已发出", forgotten: "档案已删除"};
  // Runs a command for a control and reports its outcome on `line`:
  // `doneText`, or what `doneText(result)` makes of the result ({good, text}),
  // or the result's own outcome word.
  async function act(line, name, args, onDone, doneText) {
    quiet();
    line.clear();
    try {
      const result = await call(name, args);
      const word = result && typeof result.outcome === "string" && has(outcomeWords, result.outcome)
        ? t(outcomeWords[result.outcome]) : t("完成");
      const said = typeof doneText === "function" ? doneText(result) : {good: true, text: doneText || word};
      if (said.good) {
        line.ok(said.text);
        remember(said.text);
      } else {
        line.warn(said.text);
        rememberFailure(line);
      }
      if (onDone) await onDone(result);
      return {ok: true, result};
    } catch (failure) {
      line.fail(failure, name);
      rememberFailure(line);
      return {ok: false, failure};
    }
  }

  // A block that shows a loaded value, or the failure banner in its place.
  async function loadInto(container, name, args, render) {
    container.replaceChildren(el("div", {class: "muted loading"}, t("加载中…")));
    try {
      const result = await call(name, args);
      container.replaceChildren();
      render(result, container);
      return result;
    } catch (failure) {
      container.replaceChildren(missed(failure, name));
      return undefined;
    }
  }

  function list(value, key) {
    if (Array.isArray(value)) return value;
    if (value && Array.isArray(value[key])) return value[key];
    return [];
  }

  let serial = 0;
  // A form from a field list. Each field: {key, label, kind (text, password,
  // number, checkbox, select, time, date, datetime, textarea, zone), min,
  // max, maxLength, required, options [[value, label]…], help, step}.
  // values() gives the typed values; check() marks each field that breaks its
  // limits and answers whether all hold; refuse(failure) shows a service
  // refusal beside the field it names (or under the form).
  // With `prefix`, each control's id is the prefix and the field's key.
  function form(fields, initial, buttons, prefix) {
    const node = el("form", {class: "form", novalidate: true, onsubmit: (e) => e.preventDefault()});
    const inputs = {};
    const notes = {};
    const general = statusLine();
    for (const field of fields) {
      const id = (prefix || "f" + (++serial) + "-") + field.key.replace(/[^a-z0-9_-]/gi, "");
      const value = initial && initial[field.key] !== undefined ? initial[field.key] : field.value;
      let input;
      if (field.kind === "checkbox") {
        input = el("input", {type: "checkbox", id, checked: Boolean(value)});
      } else if (field.kind === "select" || field.kind === "zone") {
        const options = field.kind === "zone" ? zones().map((z) => [z, z]) : (field.options || []);
        input = el("select", {id}, options.map(([v, label]) => el("option", {value: v}, label)));
        if (value !== undefined && value !== null) {
          if (![...input.options].some((o) => o.value === String(value))) input.append(el("option", {value: String(value)}, word(value)));
          input.value = String(value);
        }
      } else if (field.kind === "textarea") {
        input = el("textarea", {id, maxlength: field.maxLength, rows: field.rows || 3}, text(value));
      } else {
        const type = {number: "number", password: "password"}[field.kind] || "text";
        input = el("input", {type, id, min: field.min, max: field.max, step: field.step, maxlength: field.maxLength,
                             autocomplete: field.kind === "password" ? "new-password" : "off",
                             placeholder: shapes[field.kind] ? shapes[field.kind].hint : null,
                             value: field.kind === "datetime" ? when(value) : text(value)});
      }
      // A date or time field is entered whole: reaching it selects what it
      // holds, so that typing replaces it (the click's own release keeps that).
      if (shapes[field.kind]) {
        let fresh = false;
        input.addEventListener("focus", () => { fresh = true; input.select(); });
        input.addEventListener("mouseup", (event) => { if (fresh) event.preventDefault(); fresh = false; });
      }
      if (field.required) input.setAttribute("aria-required", "true");
      if (field.readonly) input.disabled = true;
      const help = field.help ? el("div", {class: "help", id: id + "-help"}, field.help) : null;
      const note = el("div", {class: "field-error", id: id + "-error", role: "alert"});
      input.setAttribute("aria-describedby", [help ? id + "-help" : null, id + "-error"].filter(Boolean).join(" "));
      const label = el("label", {for: id}, field.label + (field.required ? " *" : ""));
      // A select whose choices are long takes the form's whole width, so
      // that the chosen one is read in full.
      const wide = field.kind === "select" && (field.options || []).some(([, l]) => text(l).length > 18);
      node.append(field.kind === "checkbox"
        ? el("div", {class: "field check"}, input, label, help, note)
        : el("div", {class: wide ? "field wide" : "field"}, label, input, help, note));
      inputs[field.key] = input;
      notes[field.key] = note;
    }
    const values = () => {
      const out = {};
      for (const field of fields) {
        const input = inputs[field.key];
        if (field.kind === "checkbox") out[field.key] = input.checked;
        else if (field.kind === "number") out[field.key] = input.value === "" ? null : Number(input.value);
        else if (field.kind === "datetime") out[field.key] = input.value.trim() ? localTime(input.value.trim()) : null;
        else if (shapes[field.kind]) out[field.key] = input.value.trim();
        else out[field.key] = input.value;
      }
      return out;
    };
    const mark = (key, message) => {
      if (!notes[key]) return false;
      notes[key].textContent = message ? "⚠ " + message : "";
      inputs[key].setAttribute("aria-invalid", message ? "true" : "false");
      return true;
    };
    const check = () => {
      const v = values();
      let good = true;
      for (const field of fields) {
        let problem = "";
        const value = v[field.key];
        const empty = value === null || (typeof value === "string" && value.trim() === "" && field.kind !== "password")
          || value === "" || (typeof value === "number" && !Number.isFinite(value));
        const shape = shapes[field.kind];
        const typed = inputs[field.key].value.trim();
        if (shape && typed !== "" && shape.read(typed) === null) {
          problem = field.kind === "datetime" && wallTime(typed) !== null
            ? t("这个时间因时钟调整而不存在，请选择其他时间") : t("请按 {0} 填写", shape.hint);
        }
        // Letters in a number field read as an empty value: they are no number.
        else if (field.kind === "number" && inputs[field.key].validity && inputs[field.key].validity.badInput) problem = t("请输入数字");
        else if (field.required && empty) problem = t("必填");
        else if (field.kind === "number" && !empty) {
          if (!Number.isFinite(value)) problem = t("请输入数字");
          else if (field.integer !== false && !Number.isInteger(value) && !field.step) problem = t("请输入整数");
          else if ((field.min !== undefined && value < field.min) || (field.max !== undefined && value > field.max)) {
            problem = t("允许范围 {0}–{1}", field.min, field.max);
          }
        } else if (typeof value === "string" && field.maxLength && [...value].length > field.maxLength) {
          problem = t("最多 {0} 个字符", field.maxLength);
        }
        if (!problem && field.validate) problem = field.validate(value, v) || "";
        mark(field.key, problem);
        if (problem) good = false;
      }
      if (!good) general.replaceChildren(el("div", {class: "field-error"}, "⚠ " + t("请更正标出的字段。")));
      else general.clear();
      return good;
    };
    const refuse = (failure, operation, fieldOf) => {
      const info = explain(failure);
      // fieldOf(info) names the field, or gives {key, message} with the
      // page's own words for a refusal the service does not explain.
      const picked = fieldOf ? fieldOf(info) : null;
      const key = (picked && picked.key) || picked || info.field;
      if (key && mark(key, (picked && picked.message) || said(info.detail) || info.message)) {
        // The field says the reason; a sentence that sends to the log would contradict it.
        if (info.kind === "action_failed") general.clear();
        else general.replaceChildren(el("div", {class: "field-error"}, "⚠ " + info.message));
        window.vurn.invoke("report_operation_failure", {operation: text(operation), category: info.category}).catch(() => {});
      } else {
        general.fail(failure, operation);
      }
    };
    // submit(name, args, done, fieldOf, words): checks, runs the command and
    // shows the outcome under the form or beside the field the refusal
    // names. `words` is the action's own outcome ("Saved" when absent), or
    // null where `done` tells the outcome from the result itself.
    const submit = async (name, args, done, fieldOf, words) => {
      quiet();
      if (!check()) return false;
      general.clear();
      try {
        const result = await call(name, typeof args === "function" ? args(values()) : args);
        const outcome = words === undefined ? t("已保存") : words;
        if (outcome) {
          general.ok(outcome);
          remember(outcome);
        }
        if (done) await done(result);
        return true;
      } catch (failure) {
        refuse(failure, name, fieldOf);
        return false;
      }
    };
    // Keeps in `store` what the user changes (each control's own value by
    // key) and puts back what an earlier drawing of the form kept there.
    const keep = (store) => {
      for (const field of fields) {
        const input = inputs[field.key];
        const checkbox = field.kind === "checkbox";
        if (has(store, field.key) && (checkbox || input.tagName !== "SELECT" ||
            [...input.options].some((o) => o.value === store[field.key]))) {
          if (checkbox) input.checked = store[field.key];
          else input.value = store[field.key];
        }
        const typed = () => { store[field.key] = checkbox ? input.checked : input.value; };
        input.addEventListener("input", typed);
        input.addEventListener("change", typed);
      }
    };
    if (buttons) node.append(el("div", {class: "row"}, buttons));
    node.append(general);
    return {node, inputs, values, check, refuse, submit, mark, keep, line: general};
  }

  // The editor open on the page beside its list: `key` names its record
  // (a page's own word for a new one), `typed` what the user changed in it.
  // It stays open through the page's redraws (a change from the service,
  // the reload after another action), which draw it again from the fresh
  // record with the typed values put back; it closes when its record is
  // saved or deleted, or the page is left.
  let editing = null;
  // The editor of `key` opened afresh, or kept when drawn `again`.
  function openEditor(key, again) {
    if (!again || !editing || editing.key !== key) editing = {key, typed: {}};
    return editing;
  }
  // Draws the open editor again by `draw(row, true)`, its row found in `rows`
  // by id (none for a new record's editor); false when none is open or its
  // record is gone.
  function reopenEditor(rows, draw) {
    if (!editing) return false;
    const row = editing.key === null ? null : rows.find((r) => text(r.id) === editing.key);
    if (editing.key !== null && !row) {
      editing = null;
      return false;
    }
    draw(row, true);
    return true;
  }
  function closeEditor() { editing = null; }

  // A time as a date-and-time field holds it.
  function localInput(ms) { return when(ms); }
  function zones() {
    const here = Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
    let all = [];
    try { all = Intl.supportedValuesOf("timeZone"); } catch (e) { all = ["UTC", "Asia/Shanghai", "Europe/London", "America/New_York"]; }
    return [here, ...all.filter((z) => z !== here)];
  }

  // A table of records: columns [{label, value(row) → text or node}]; with
  // `open` each row has a button that opens it (Tab and Enter reach it).
  function records(columns, rows, options) {
    const opts = options || {};
    if (!rows.length) return el("div", {class: "muted empty"}, opts.empty || t("暂无记录"));
    const head = el("tr", {}, columns.map((c) => el("th", {scope: "col"}, c.label)), opts.open ? el("th", {}, el("span", {class: "sr"}, t("操作"))) : null);
    // Each row's button names its row for a screen reader ("Open · Alice").
    const body = rows.map((row) => {
      const cells = columns.map((c) => el("td", {class: c.class || null}, c.value(row)));
      // Named after the row's own name (opts.name), else its subject, else its first text.
      const subject = cells.find((c) => c.classList.contains("subject") && c.textContent.trim() !== "");
      const name = (opts.name && text(opts.name(row)).trim()) || (subject ? subject.textContent.trim()
        : cells.map((c) => c.textContent.trim()).find((v) => v !== ""));
      const label = (opts.openLabel || t("打开")) + " · " + name;
      // A row that cannot be opened (opts.canOpen) shows opts.closed(row) in place of the button.
      const opens = opts.open && (!opts.canOpen || opts.canOpen(row));
      return el("tr", {class: opts.open ? "pick" : null}, cells,
        opts.open ? el("td", {}, opens ? el("button", {class: "open", "aria-label": label, onclick: () => opts.open(row)}, opts.openLabel || t("打开"))
          : opts.closed ? opts.closed(row) : null) : null);
    });
    return el("table", {class: opts.class || null}, opts.caption ? el("caption", {}, opts.caption) : null,
              el("thead", {}, head), el("tbody", {}, body));
  }

  // Labelled facts of a record: pairs [label, text]; empty texts are left out.
  function facts(pairs) {
    return el("dl", {class: "facts"}, pairs.filter(([, v]) => v !== "" && v !== null && v !== undefined)
      .map(([label, value]) => [el("dt", {}, label), el("dd", {}, value)]));
  }

  // A card: a heading and its content.
  function card(title, ...children) {
    return el("section", {class: "card"}, title ? el("h2", {}, title) : null, ...children);
  }

  // A folded section: its summary line (the title and a short state) opens
  // and closes it on a click. `opened`, a set of ids the page keeps, holds
  // it open through the page's redraws.
  function fold(id, title, state, opened, ...children) {
    const node = el("details", {class: "fold", id, open: opened.has(id)},
      el("summary", {id: id + "-open"}, el("h2", {}, title), state ? el("span", {class: "muted fold-state"}, state) : null),
      ...children);
    node.addEventListener("toggle", () => { if (node.open) opened.add(id); else opened.delete(id); });
    // The toggle event comes a task after the click: a redraw drawn in
    // between keeps what the click chose.
    node.querySelector("summary").addEventListener("click", () => { if (node.open) opened.delete(id); else opened.add(id); });
    return node;
  }

  // Words for the service's states and wait reasons: every code a record
  // holds is shown as a word, never as the code.
  const words = {
    // presence
    present: "在电脑前", away: "已离开", locked: "屏幕已锁定", idle: "空闲", unknown: "未知",
    // jobs, the player, reminders and agent signals
    pending_summary: "等待整理", queued: "排队中", synthesizing: "正在合成", playing: "正在播放", paused: "已暂停",
    completed: "已完成", failed: "失败", interrupted: "已中断", cancelled: "已取消", skipped: "已跳过",
    expired: "已过期", briefing_member: "已并入简报", buffered: "等待合并", waiting: "等待中", speaking: "正在播报",
    spoken: "已播报", delivered: "已送达", done: "完成", held: "暂缓", stopped: "已停止", scheduled: "已计划",
    idle_player: "空闲",
    // wait reasons
    summary_in_progress: "正在摘要", summary_retry_scheduled: "等待自动重试", summary_retry_exhausted: "可手动重试",
    summary_needs_attention: "摘要失败", summary_retry_requested: "等待整理", summary_queued_after_reload: "等待整理",
    mail_refresh_in_progress: "正在重新读取原文",
    // reviews, their mails and automation runs
    ready: "已就绪", running: "运行中", partial: "部分完成", pending: "等待中", working: "运行中",
    summarizing: "正在摘要", loaded: "已读取", no_text: "没有正文", unreadable: "正文不可用",
    accepted: "等待执行", succeeded: "成功", outcome_unknown: "结果未知", error: "出错",
    // hooks, sources and permissions
    installed: "已注册", missing: "未注册", absent: "未安装", not_installed: "未注册", active: "启用中",
    not_required: "不需要", authorized: "已允许", denied: "已拒绝", unavailable: "不可用",
    // reminder schedules
    once: "一次", daily: "每天", interval: "按间隔",
    // a device chosen by the system
    default: "跟随系统默认设备",
  };
  function word(state) {
    const s = text(state);
    return has(words, s) ? t(words[s]) : s;
  }

  const kinds = {webhook: "Webhook", local: "本地工具", mail: "邮件", notification: "桌面通知", sms: "短信", calendar: "日历", reminder: "提醒", agent: "编程助手", speak: "朗读文字", sample: "试听"};
  function kindName(kind) { return kinds[kind] ? t(kinds[kind]) : text(kind); }

  // The start of a page: its heading, its status line and the snapshot; the
  // snapshot is null when it failed, the failure banner then in its place.
  async function begin(root, title, statusId) {
    const status = statusLine();
    if (statusId) status.id = statusId;
    root.append(el("h1", {}, title), status);
    recall(status);
    try {
      return {status, snapshot: await call("get_snapshot", {})};
    } catch (failure) {
      root.append(missed(failure, "get_snapshot"));
      return {status, snapshot: null};
    }
  }

  // The key the voice in use speaks with (none for the system voice), and
  // whether that voice is confirmed to speak: a cloud voice by a passed test
  // of its own settings and key, the system voice also by a sample heard.
  function voiceKey(snapshot, provider) {
    const openai = (snapshot && snapshot.settings && snapshot.settings.speech && snapshot.settings.speech.openai) || {};
    return provider === "minimax" ? "minimax" : provider === "openai" ? (openai.reuse_summary_credentials ? "summary" : "tts_openai") : null;
  }
  function voiceConfirmed(snapshot) {
    const provider = ((snapshot && snapshot.settings && snapshot.settings.speech) || {}).provider;
    const key = voiceKey(snapshot, provider);
    if (key && !(snapshot.secret_status || {})[key]) return false;
    const onboarding = (snapshot && snapshot.onboarding) || {};
    return Boolean(onboarding.voice_tested || (provider === "system" && onboarding.sample_completed));
  }

  // While the history is locked the snapshot carries the default settings,
  // not the user's: a settings form shows this notice in its place.
  function locked(snapshot) { return Boolean(snapshot && snapshot.history_lock && snapshot.history_lock.locked); }
  function unlockToSee() {
    return el("section", {class: "card notice locked-settings", role: "note"},
      el("p", {}, t("历史记录已锁定。解锁后才能查看和修改设置。")),
      el("button", {class: "primary", onclick: () => window.Vurn.open("privacy")}, t("去解锁")));
  }

  // The window runs on the user's own computer, beside the service: what the
  // operating system offers (its permissions, its access requests) is the
  // web view's platform.
  const onLinux = /linux/i.test(navigator.platform || navigator.userAgent || "");

  const pages = [];
  function register(page) { pages.push(page); }

  return {t, setLanguage, lang, el, text, said, content, sourceName, when, ago, yesNo, call, explain, banner, missed, statusLine, act, loadInto,
          list, form, records, facts, card, fold, word, kindName, register, begin, recall, pages, reasonText, localInput, localDate, missing,
          locked, unlockToSee, mailDate, quiet, onLinux, jobTitle, startCommand, consoleCommand, shellQuote, voiceKey, voiceConfirmed, note, openEditor, reopenEditor, closeEditor, remember};
})();
