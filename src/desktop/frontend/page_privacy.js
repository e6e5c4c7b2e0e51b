"use strict";
// History and privacy: the history lock (unlock by password or face, lock),
// the history password, clearing the history, the permission overview.
window.Vurn.register({
  id: "privacy",
  title: "历史与隐私",
  async render(root) {
    const V = window.Vurn;
    const {t, el, call, act, card, facts, statusLine, loadInto, form, word} = V;
    const {status, snapshot} = await V.begin(root, t("历史与隐私"));
    if (!snapshot) return;
    const reload = () => V.reload();
    const lock = snapshot.history_lock || {};
    const wrongPassword = (info) => (info.kind === "action_failed"
      ? {key: "password", message: t("密码不正确，或尝试次数过多。请检查密码，稍后再试。")} : "password");
    const state = el("p", {class: "big", id: "history-state"},
      !lock.enabled ? t("未设置历史密码，历史记录不加锁。")
        : lock.locked ? t("历史记录已锁定。") : t("历史记录已解锁。"));
    const lockCard = card(t("历史锁"), state);
    if (lock.enabled && lock.locked) {
      const unlock = form([{key: "password", label: t("历史密码"), kind: "password", required: true}], {},
        [el("button", {class: "primary", id: "history-unlock", onclick: () => unlock.submit("unlock_history", (v) => ({password: v.password}), reload,
           wrongPassword, t("已解锁"))}, t("解锁")),
         // A face unlocks only once a face profile is enrolled.
         snapshot.presence && snapshot.presence.enrolled
           ? el("button", {id: "history-unlock-face", onclick: () => act(status, "unlock_history_face", {}, reload, t("已解锁"))},
             t("用人脸解锁")) : null], "history-");
      lockCard.append(unlock.node);
    } else if (lock.enabled) {
      lockCard.append(el("button", {id: "history-lock", onclick: () => act(status, "lock_history", {}, reload, t("历史记录已锁定。"))}, t("立即锁定")));
    }
    root.append(lockCard);

    if (!lock.locked) {
      // An empty password would remove it: removing is its own control below.
      const password = form([
        {key: "password", label: lock.enabled ? t("新密码") : t("历史密码"), kind: "password", maxLength: 256, required: true,
         help: t("8 到 256 个字符。"),
         validate: (v) => ([...v].length < 8 ? t("至少 8 个字符") : "")},
        {key: "again", label: t("再次输入"), kind: "password", maxLength: 256,
         validate: (v, all) => (v !== all.password ? t("两次输入的密码不一致") : "")},
      ], {}, [el("button", {class: "primary", id: "history-password-save", onclick: () => password.submit("configure_history_password",
        (v) => ({password: v.password}), reload, () => "password", lock.enabled ? t("密码已更改") : t("密码已设置"))},
        lock.enabled ? t("更改密码") : t("设置密码"))], "history-new-");
      const passwordCard = card(t("历史密码"), el("p", {class: "muted"}, t("设置密码后，查看消息和来源前需要先解锁。")), password.node);
      if (lock.enabled) {
        // Removing asks for the password in force, checked as an unlock is.
        const removal = form([{key: "password", label: t("当前密码"), kind: "password", required: true, maxLength: 256}], {},
          [el("button", {class: "danger", id: "history-remove-password", onclick: async () => {
            if (await removal.submit("unlock_history", (v) => ({password: v.password}), null, wrongPassword, null)) {
              await removal.submit("configure_history_password", {password: ""}, reload, null, t("密码已移除"));
            }
          }}, t("移除密码"))], "history-current-");
        passwordCard.append(el("h3", {}, t("移除密码")),
          el("p", {class: "muted"}, t("移除后历史记录不再加锁。请输入当前密码确认。")), removal.node);
      }
      root.append(passwordCard);

      const confirm = el("input", {type: "checkbox", id: "clear-confirm"});
      const clearLine = statusLine();
      root.append(card(t("清除历史"), el("p", {}, t("删除所有已保存的消息及其记录。此操作无法撤销。")),
        el("div", {class: "row"}, confirm, el("label", {for: "clear-confirm"}, t("我确认要清除全部历史"))),
        el("button", {class: "danger", id: "history-clear", onclick: () => {
          if (!confirm.checked) { clearLine.replaceChildren(el("div", {class: "field-error"}, "⚠ " + t("请先勾选确认。"))); return; }
          act(clearLine, "clear_history", {}, reload, t("历史已清除"));
        }}, t("清除全部历史")), clearLine));
    }

    const permissions = el("div", {id: "permissions"});
    root.append(card(t("系统权限"), permissions));
    loadInto(permissions, "get_permissions", {}, (p, box) => {
      const access = (flag) => (flag ? "✓ " + t("已允许") : "✗ " + t("未允许"));
      // Linux has no accessibility, input-monitoring or disk-access grants,
      // and reads notifications without a request: only the camera applies.
      const other = V.onLinux ? [] : [
        [t("辅助功能"), access(p && p.accessibility)],
        [t("输入监测"), access(p && p.input_monitoring)],
        [t("完全磁盘访问"), p && p.full_disk_access === "not_required" ? t("不需要") : word(p && p.full_disk_access)],
        [t("说明"), V.said(p && p.full_disk_detail)],
      ];
      // The settings pages open only where the service finds a settings program.
      const settings = Boolean(p && p.settings_available);
      const buttons = [
        settings ? el("button", {id: "open-camera-settings", onclick: () => act(status, "presence_action",
          {action: "open_camera_settings"})}, t("打开摄像头设置")) : null,
        settings ? el("button", {id: "open-notification-settings", onclick: () => act(status, "presence_action",
          {action: "open_notifications_settings"})}, t("打开通知设置")) : null,
        V.onLinux ? null :
        el("button", {onclick: () => act(status, "presence_action", {action: "request_notifications"})}, t("请求通知访问")),
      ].filter(Boolean);
      box.append(...[facts([
        [t("摄像头"), {authorized: "✓ " + t("已允许"), denied: "✗ " + t("已拒绝"), unavailable: t("不可用"), unknown: t("未知")}[p && p.camera] || word(p && p.camera)],
        ...other,
      ]), V.onLinux ? el("p", {class: "muted", id: "permissions-note"}, t("这台电脑上只有摄像头需要授权；桌面通知不需要单独申请访问。")) : null,
      settings ? null : el("p", {class: "muted", id: "permissions-no-settings"},
        t("这台电脑上没有找到系统设置程序（GNOME 设置），无法从这里打开摄像头和通知设置。")),
      buttons.length ? el("div", {class: "row"}, buttons) : null].filter(Boolean));
    });
  },
});
