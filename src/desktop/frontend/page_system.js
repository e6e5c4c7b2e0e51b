"use strict";
// General: language, appearance, start-up, shortcuts, the configuration and
// log folders, environment overrides, legacy credentials and theme.
window.Vurn.register({
  id: "system",
  title: "通用",
  async render(root) {
    const V = window.Vurn;
    const {t, el, call, act, text, card, facts, statusLine, form, records, list} = V;
    const status = statusLine();
    root.append(el("h1", {}, t("通用")), status);
    // A save redraws the page (a new language redraws every text): its
    // outcome is shown again on the redrawn page.
    V.recall(status);
    // The folders open while the service runs, with or without a snapshot.
    const folders = card(t("文件夹"), el("div", {class: "row"},
      el("button", {id: "open-config", onclick: () => act(status, "open_config_folder", {}, null, t("已打开"))}, t("打开配置文件夹")),
      el("button", {id: "open-logs", onclick: () => act(status, "open_logs_folder", {}, null, t("已打开"))}, t("打开日志文件夹"))));
    let snapshot;
    try {
      snapshot = await call("get_snapshot", {});
    } catch (failure) {
      root.append(V.missed(failure, "get_snapshot"), folders);
      return;
    }
    if (V.locked(snapshot)) { root.append(V.unlockToSee(), folders); return; }
    const reload = () => V.reload();
    const settings = snapshot.settings || {};
    const general = form([
      {key: "output_language", label: t("界面与播报语言"), kind: "select", options: [["zh", "中文"], ["en", "English"]]},
      {key: "theme", label: t("外观"), kind: "select", options: [["system", t("跟随系统")], ["light", t("浅色")], ["dark", t("深色")]]},
      {key: "salutation", label: t("称呼"), kind: "text", maxLength: 40, help: t("播报时怎样称呼你，最多 40 个字符"),
       validate: (v) => (/[\u0000-\u001f\u007f-\u009f]/.test(v) ? t("不能包含换行或控制字符") : "")},
      {key: "retention_days", label: t("历史保留天数"), kind: "number", min: 0, max: 365, required: true,
       help: t("0 表示永久保留，不自动删除历史")},
      {key: "merge_window_seconds", label: t("合并相近消息（秒）"), kind: "number", min: 0, max: 60, required: true},
      {key: "autostart", label: t("登录时启动"), kind: "checkbox"},
      {key: "morning_briefing_enabled", label: t("早间简报"), kind: "checkbox"},
      {key: "notifications_enabled", label: t("接收桌面通知"), kind: "checkbox"},
    ], settings, [el("button", {class: "primary", id: "general-save", onclick: () => general.submit("update_settings",
      (v) => ({patch: v, expected_revision: snapshot.settings_revision}), reload)}, t("保存"))], "general-");
    root.append(card(t("基本设置"), general.node));

    const dock = form([{key: "show_in_dock", label: t("在任务栏中显示"), kind: "checkbox"}], settings,
      [el("button", {onclick: () => dock.submit("set_dock_preference", (v) => ({show_in_dock: v.show_in_dock}), null, null, t("已应用"))}, t("应用"))], "dock-");
    root.append(card(t("窗口"), dock.node));

    const shortcuts = settings.shortcuts || {};
    // A combination is modifiers and one key joined by "+", with Control,
    // Command or Alt among the modifiers; an empty field leaves the action unbound.
    const modifiers = {control: true, ctrl: true, alt: true, option: true, super: true, meta: true, command: true, cmd: true, shift: false};
    const combination = (v, all) => {
      const parts = v.trim() === "" || !all.enabled ? [] : v.split("+").map((p) => p.trim());
      if (!parts.length) return "";
      const keysOf = parts.filter((p) => !(p.toLowerCase() in modifiers));
      if (parts.includes("") || keysOf.length !== 1) return t("全局快捷键无效");
      if (!parts.some((p) => modifiers[p.toLowerCase()] === true)) return t("全局快捷键须包含 Control、Alt 或 Super");
      return "";
    };
    const actions = [["check_and_speak", t("检查并播报")], ["toggle_mute", t("静音 / 取消静音")], ["toggle_pause", t("暂停 / 继续")],
                     ["skip_current", t("跳过当前")], ["replay_last", t("重播上一条")]];
    const keys = form([
      {key: "enabled", label: t("启用全局快捷键"), kind: "checkbox"},
      ...actions.map(([key, label]) => ({key, label, kind: "text", maxLength: 64, validate: combination})),
    ], shortcuts, [el("button", {class: "primary", id: "shortcut-save", onclick: () => {
      // An emptied field leaves its action without a shortcut: the outcome names it.
      const emptied = actions.filter(([key]) => text(shortcuts[key]).trim() !== "" && keys.values()[key].trim() === "");
      keys.submit("update_settings", (v) => {
        const patch = {enabled: v.enabled};
        for (const [key] of actions) patch[key] = v[key].trim() === "" ? null : v[key].trim();
        return {patch: {shortcuts: patch}, expected_revision: snapshot.settings_revision};
      }, reload, null, emptied.length ? t("已保存。这些操作现在没有快捷键：{0}", emptied.map(([, label]) => label).join(t("、"))) : undefined);
    }}, t("保存"))], "shortcut-");
    // A Wayland session gives no program global keys, and the service takes
    // no shortcut change there: the card says where the desktop binds them
    // instead, each action to a console command.
    const wayland = text(snapshot.shortcut_error).startsWith("Global shortcuts are unavailable on a Wayland session");
    root.append(card(t("全局快捷键"), snapshot.shortcut_error ? el("div", {class: wayland ? "notice" : "banner"}, V.said(snapshot.shortcut_error)) : null,
      wayland ? waylandShortcuts() : keys.node));

    // Each command runs without a shell and needs a request key of its own
    // for every press (the same key again repeats nothing).
    function waylandShortcuts() {
      const press = [["check", t("检查并播报")], ["mute", t("静音")], ["unmute", t("取消静音")], ["pause", t("暂停")],
                     ["resume", t("继续")], ["skip", t("跳过当前")]];
      const command = (action) => "sh -c " + V.shellQuote(V.consoleCommand("playback " + action + ' --request-key "key-$(date +%s%N)"'));
      return el("div", {id: "shortcut-commands"},
        el("p", {}, t("请在 GNOME 设置 → 键盘 → 查看和自定义快捷键 → 自定义快捷键 中为每个操作添加一个快捷键，命令如下：")),
        records([
          {label: t("动作"), value: ([, label]) => label},
          {label: t("命令"), value: ([action]) => el("code", {class: "shortcut-command", "data-action": action}, command(action))},
        ], press, {class: "shortcut-commands"}),
        el("p", {class: "muted"}, t("重播上一条没有对应的命令，请在主页上重播。")));
    }

    const configuration = snapshot.configuration || {};
    const line = statusLine();
    root.append(card(t("环境变量覆盖"), el("p", {class: "muted"}, t("这些设置由环境变量决定，页面上的修改不会生效，除非清除覆盖。")), line,
      records([
        {label: t("设置"), value: (o) => text(o.field)},
        {label: t("变量"), value: (o) => text(o.variable)},
        {label: t("来自"), value: (o) => (o.origin === "process_env" ? t("启动环境") : o.origin === "env_file" ? t("环境文件") : text(o.origin))},
        // Only the environment file can be changed from here; a variable of
        // the service's own start stays until it starts without it.
        {label: t("操作"), value: (o) => (o.origin === "env_file" ? el("button", {onclick: () => act(line, "clear_environment_override",
          {variable: o.variable, expected_revision: snapshot.settings_revision}, reload, t("已清除"))}, t("清除覆盖"))
          : el("span", {class: "muted override-fixed"}, t("由启动服务的环境提供，请在那里修改后重启服务。")))},
      ], list(configuration.overrides), {empty: t("没有环境变量覆盖。")})));

    const legacy = configuration.legacy_migration || {};
    const legacyLine = statusLine();
    // The appearance taken over at the first start is the one in force
    // unless an earlier version chose another: only then is there one to adopt.
    const earlierTheme = Boolean(configuration.client_theme_pending) && text(settings.theme) !== "" && settings.theme !== "system";
    // A fresh install has no earlier version's data: the card is left out.
    if (legacy.available || earlierTheme) root.append(card(t("旧版本的数据"), facts([
      [t("旧密钥"), legacy.available ? t("有 {0} 项待迁移", legacy.pending || 0) : t("没有可迁移的旧密钥")],
      [t("旧外观"), earlierTheme ? t("有待采用的旧外观设置") : t("没有")],
    ]), el("div", {class: "row"},
      // Offered only where an earlier version left keys or an appearance.
      legacy.available ? el("button", {onclick: () => act(legacyLine, "migrate_legacy_credentials", {}, reload, t("已迁移"))}, t("迁移旧密钥")) : null,
      earlierTheme ? el("button", {onclick: () => act(legacyLine, "adopt_legacy_theme",
        {theme: text(settings.theme) || "system", expected_revision: snapshot.settings_revision}, reload, t("已采用"))}, t("采用旧外观")) : null),
      legacyLine));

    root.append(folders);
  },
});
