"use strict";
// Shared helpers of the pages. Every text from the service, a message, a
// source or a mail goes into the page as text (text nodes, textContent,
// attributes set through the DOM), never as markup.
window.Vurn = (() => {
  // Chinese texts as the pages write them, and their English versions.
  const english = {
    "状态": "State", "来源": "Sources", "语音": "Speech", "AI 服务": "AI providers",
    "邮件账户": "Mail accounts", "邮件回顾": "Mail review", "提醒": "Reminders",
    "自动化": "Automation", "编程助手": "Coding agents",
    "服务无法连接": "Service unreachable", "刷新": "Refresh", "保存": "Save", "删除": "Delete",
    "取消": "Cancel", "创建": "Create", "测试连接": "Test connection", "加载中…": "Loading…",
    "在场状态": "Presence", "播放": "Player", "静音": "Mute", "取消静音": "Unmute",
    "消息": "Messages", "下一页": "Next page", "历史锁": "History lock", "已锁定": "Locked",
    "未锁定": "Unlocked", "密码": "Password", "解锁": "Unlock", "人脸解锁": "Unlock with face",
    "锁定": "Lock", "详情": "Detail", "全文": "Full text", "设置版本": "Settings revision",
    "选择提醒时间": "Choose the reminder time", "确定": "OK", "名称": "Name", "类型": "Kind",
    "启用": "Enabled", "令牌": "Token", "读取令牌": "Read token", "更新令牌": "Renew token",
    "通知应用": "Notification apps", "短信主题": "SMS topics", "重新检查": "Recheck",
    "语音服务": "Speech provider", "音色": "Voice", "系统语音": "System voice",
    "试听": "Sample", "输出设备": "Output devices", "音色列表": "Voice list",
    "密钥": "Key", "移除密钥": "Remove key", "保存密钥": "Save key",
    "摘要服务": "Summary service", "备用服务": "Fallback service",
    "草稿": "Draft", "测试": "Test", "邮件来源": "Mail sources",
    "计划回顾": "Plan a review", "开始": "Start", "回顾记录": "Review runs", "条目": "Items",
    "正文": "Body", "复用结果": "Reuse results", "朗读摘要": "Queue summary",
    "重播摘要": "Replay summary", "原始邮件": "Original mail",
    "提醒计划": "Reminder plans", "新建提醒": "New reminder", "从文本生成": "From text",
    "预览": "Preview", "创建这批提醒": "Create the batch", "编辑计划": "Edit plan",
    "规则": "Rules", "选择脚本": "Choose script", "运行记录": "Runs", "触发条件": "Trigger",
    "超时秒数": "Timeout (s)", "参数": "Arguments", "程序": "Program",
    "注册": "Register", "移除": "Remove", "发送测试信号": "Send test signal",
    "朗读文本": "Speak a text", "朗读": "Speak", "时间": "Time", "说明": "Clarification",
    "时区": "Time zone", "标题": "Title", "跳过": "Skip", "检查并播报": "Check and speak", "内容": "Content", "已保存": "Saved", "完成": "Done",
  };
  let language = "zh";

  function t(text) {
    return language === "en" && english[text] ? english[text] : text;
  }
  function setLanguage(value) { language = value === "en" ? "en" : "zh"; }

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
    for (const child of children.flat()) {
      if (child === undefined || child === null) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  // A value as a line of text: strings as they are, the rest as JSON.
  function show(value) {
    if (value === undefined || value === null) return "";
    return typeof value === "string" ? value : JSON.stringify(value);
  }

  // The text of a rejected call: the web view rejects with an Error whose
  // message is the command's text.
  function reasonText(reason) {
    if (typeof reason === "string") return reason;
    if (reason instanceof Error) return reason.message;
    return show(reason);
  }

  // One command call; the rejection reason is the command's text, unchanged.
  function call(name, args) {
    return window.vurn.invoke(name, args || {}).catch((reason) => {
      throw reasonText(reason);
    });
  }

  // A line for the outcome of a user's action.
  function statusLine() {
    const line = el("div", {class: "status"});
    line.ok = (text) => { line.className = "status ok"; line.textContent = text; };
    line.fail = (text) => { line.className = "status error"; line.textContent = String(text); };
    line.clear = () => { line.className = "status"; line.textContent = ""; };
    return line;
  }

  // Runs a command for a button and reports its outcome on `line`.
  async function act(line, name, args, onDone) {
    line.clear();
    try {
      const result = await call(name, args);
      line.ok(t("完成"));
      if (onDone) await onDone(result);
      return result;
    } catch (text) {
      line.fail(text);
      return undefined;
    }
  }

  // A block that shows a loaded value, or the command's failure text in its place.
  async function loadInto(container, name, args, render) {
    container.replaceChildren(el("div", {class: "muted"}, t("加载中…")));
    try {
      const result = await call(name, args);
      container.replaceChildren();
      render(result, container);
      return result;
    } catch (text) {
      container.replaceChildren(el("div", {class: "error"}, text));
      return undefined;
    }
  }

  function table(headers, rows) {
    return el("table", {},
      el("tr", {}, headers.map((h) => el("th", {}, t(h)))),
      rows);
  }

  function list(value, key) {
    if (Array.isArray(value)) return value;
    if (value && Array.isArray(value[key])) return value[key];
    return [];
  }

  function pre(value) {
    return el("pre", {}, typeof value === "string" ? value : JSON.stringify(value, null, 2));
  }

  function parseJson(text) {
    try { return {value: JSON.parse(text)}; } catch (e) { return {error: String(e.message)}; }
  }

  // The key fields of a page: each name saved or removed with the revision
  // the snapshot gives it (0 when it has none); the page reloads after.
  function secretKeys(line, snapshot, names, pageId) {
    const revisions = (snapshot && snapshot.secret_revisions) || {};
    const origins = (snapshot && snapshot.secret_origins) || {};
    const card = el("div", {class: "card"}, el("h2", {}, t("密钥")));
    for (const name of names) {
      const value = el("input", {type: "password"});
      const revision = Number.isInteger(revisions[name]) ? revisions[name] : 0;
      const reload = () => window.Vurn.open(pageId);
      const origin = typeof origins[name] === "string" ? {expected_origin: origins[name]} : {};
      card.append(el("div", {class: "row"}, name, value,
        el("button", {onclick: () => act(line, "save_secret_revision", {name, value: value.value, revision, ...origin}, reload)},
           t("保存密钥")),
        el("button", {onclick: () => act(line, "remove_secret_revision", {name, revision, ...origin}, reload)}, t("移除密钥"))));
    }
    return card;
  }

  const pages = [];
  function register(page) { pages.push(page); }

  return {t, setLanguage, el, show, call, statusLine, act, loadInto, table, list, pre, parseJson,
          register, pages, secretKeys, reasonText};
})();
