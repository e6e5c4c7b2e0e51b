"use strict";
// Presence and camera: when VURN counts the user as present, the camera and
// its preview, the owner's face profile.
window.Vurn.register({
  id: "presence",
  title: "在场与摄像头",
  async render(root) {
    const V = window.Vurn;
    const {t, el, call, act, text, card, facts, statusLine, loadInto, form, word, list, when} = V;
    const {status, snapshot} = await V.begin(root, t("在场与摄像头"));
    if (!snapshot) return;
    const reload = () => V.reload();
    const settings = snapshot.settings || {};
    const p = snapshot.presence || {};
    root.append(card(t("当前在场状态"), facts([
      [t("状态"), word(p.state || "unknown")], [t("原因"), V.said(p.reason)],
      [t("空闲时间"), Number.isFinite(p.idle_seconds) ? t("{0} 秒", Math.round(p.idle_seconds)) : t("读不到")],
      [t("身份档案"), p.enrolled ? t("已录入（{0} 张）", p.identity_samples || 0) : t("未录入")],
      [t("上次核验"), when(p.last_verified_at)],
      [t("日程"), p.calendar_busy ? t("会议中") : ""],
      [t("下一个会议"), p.next_meeting_title ? text(p.next_meeting_title) + " · " + when(p.next_meeting_start_ms) : ""],
    ])));
    if (V.locked(snapshot)) { root.append(V.unlockToSee()); return; }

    const presenceForm = form([
      {key: "presence_enabled", label: t("检测是否在电脑前"), kind: "checkbox"},
      {key: "idle_seconds", label: t("无操作多少秒后算离开"), kind: "number", min: 15, max: 3600, required: true},
      {key: "camera_assist_enabled", label: t("用摄像头辅助判断"), kind: "checkbox"},
      {key: "pause_during_camera", label: t("摄像头使用中时暂停播报"), kind: "checkbox"},
      {key: "pause_during_meetings", label: t("会议中暂停播报"), kind: "checkbox"},
    ], settings, [el("button", {class: "primary", id: "presence-save", onclick: () => presenceForm.submit("update_settings",
      (v) => ({patch: v, expected_revision: snapshot.settings_revision}), reload)}, t("保存"))], "presence-");
    root.append(card(t("在场检测"), presenceForm.node));

    // The calendar: meetings hold speech; the address is kept as a secret.
    const calendar = form([
      {key: "calendar_enabled", label: t("读取日历"), kind: "checkbox"},
      {key: "calendar_meeting_guard", label: t("会议中不播报"), kind: "checkbox"},
      {key: "calendar_pre_meeting_minutes", label: t("会前提醒"), kind: "select",
       options: [["0", t("已关闭")], ["5", t("提前 5 分钟")], ["10", t("提前 10 分钟")], ["15", t("提前 15 分钟")]]},
    ], {...settings, calendar_pre_meeting_minutes: String(settings.calendar_pre_meeting_minutes)},
    [el("button", {class: "primary", id: "calendar-save", onclick: () => calendar.submit("update_settings", (v) => ({patch: {...v,
       calendar_pre_meeting_minutes: Number(v.calendar_pre_meeting_minutes)}, expected_revision: snapshot.settings_revision}), reload)}, t("保存"))],
    "calendar-");
    const hasAddress = Boolean(snapshot.secret_status && snapshot.secret_status.calendar_ics);
    const addressRevision = Number.isInteger((snapshot.secret_revisions || {}).calendar_ics) ? snapshot.secret_revisions.calendar_ics : 0;
    // The address's state as the calendar step last read it; a feed is read
    // only while "Read the calendar" is on.
    const host = text(snapshot.calendar_ics_host);
    const feed = !hasAddress ? t("未设置")
      : !settings.calendar_enabled ? t("已设置：{0}", host) + " " + t("“{0}”没有开启，这个地址不会被读取；勾选后保存即可读取。", t("读取日历"))
      : p.calendar_status === "error" ? "✗ " + t("{0}：无法访问日历地址，请检查链接", host)
      : p.calendar_status === "authorized" ? "✓ " + t("已读取：{0}", host)
      : t("已设置：{0}", host) + " " + t("正在读取…");
    const address = form([{key: "value", label: t("日历订阅地址（ICS）"), kind: "text", required: true, maxLength: 4096,
      help: feed,
      validate: (v) => (!/^(https?|webcal):\/\/\S+$/i.test(v.trim()) ? t("请填写 http://、https:// 或 webcal:// 开头的地址") : "")}], {},
      [el("button", {class: "primary", id: "calendar-ics-save", onclick: () => address.submit("save_secret",
         (v) => ({name: "calendar_ics", value: v.value.trim(), revision: addressRevision}), reload, null, t("地址已保存"))}, t("保存地址")),
       hasAddress ? el("button", {id: "calendar-ics-remove", onclick: () => act(status, "remove_secret",
         {name: "calendar_ics", revision: addressRevision}, reload, t("地址已移除"))}, t("移除地址")) : null],
      "calendar-ics-");
    root.append(card(t("日历"), calendar.node, address.node));

    // The camera: its choice and a live preview.
    const cameraBox = el("div", {});
    const preview = el("div", {id: "camera-preview"});
    root.append(card(t("摄像头"), cameraBox, preview));
    let session = null;
    let timer = null;
    const stop = async () => {
      clearTimeout(timer);
      timer = null;
      if (session) {
        const id = session;
        session = null;
        await call("stop_camera_preview", {session_id: id}).catch(() => {});
      }
      preview.replaceChildren();
    };
    this.leave = () => { stop(); };
    this.windowVisible = (visible) => { if (!visible) stop(); };
    const cameras = loadInto(cameraBox, "get_camera_devices", {}, (value, box) => {
      const devices = list(value, "devices").map((d) => (typeof d === "string" ? {id: d, name: d} : d));
      const options = devices.map((d) => [text(d.id || d.name), text(d.name || d.id)]);
      // Without a camera there is nothing to choose or preview.
      if (!options.length) {
        box.append(el("p", {class: "muted", id: "camera-none"}, t("没有找到摄像头：接上摄像头后才能选择摄像头和预览。")));
        return;
      }
      const choose = form([{key: "camera_device_id", label: t("使用的摄像头"), kind: "select", options}], settings,
        [el("button", {class: "primary", onclick: () => choose.submit("update_settings",
           (v) => ({patch: v, expected_revision: snapshot.settings_revision}), reload)}, t("保存")),
         // A preview needs a camera.
         devices.length ? el("button", {id: "camera-preview-start", onclick: async () => {
           await stop();
           const line = statusLine();
           preview.replaceChildren(line);
           const started = await act(line, "start_camera_preview", {}, null, t("预览已开始"));
           if (!started.ok) return;
           session = text((started.result && (started.result.session_id || started.result.id)) || started.result);
           const image = el("img", {class: "preview", alt: t("摄像头预览")});
           preview.append(image, el("button", {id: "camera-preview-stop", onclick: () => stop()}, t("停止预览")));
           const frame = async () => {
             if (!session) return;
             try {
               const f = await call("get_camera_frame", {session_id: session});
               const url = Object.values(f || {}).find((v) => typeof v === "string" && v.startsWith("data:image/"));
               if (url) image.src = url;
               timer = setTimeout(frame, 500);
             } catch (failure) {
               line.fail(failure, "get_camera_frame");
               session = null;
             }
           };
           frame();
         }}, t("预览")) : null]);
      box.append(choose.node);
    });

    const faceLine = statusLine();
    const outcome = (r) => {
      if (r && Number.isFinite(r.samples)) faceLine.ok(t("档案中有 {0} 张照片", r.samples));
    };
    // What a face check's outcome says: only "owner", "enrolled" and
    // "updated" confirm the owner; the others say why not, with the
    // service's next step.
    const identityWords = {owner: "核验通过：是你本人", enrolled: "已录入", updated: "已补充录入",
      stranger: "核验没有通过：不是已录入的本人", absent: "没有看到人脸", multiple: "画面中有不止一张脸",
      unavailable: "没有完成核验", unenrolled: "还没有人脸档案"};
    const identityOutcome = (fallback) => (r) => {
      if (!r || typeof r.outcome !== "string") return {good: true, text: fallback};
      const said = Object.prototype.hasOwnProperty.call(identityWords, r.outcome) ? t(identityWords[r.outcome]) : word(r.outcome);
      const detail = V.said(r.detail);
      return {good: ["owner", "enrolled", "updated"].includes(r.outcome), text: detail ? t("{0}：{1}", said, detail) : said};
    };
    const faceCard = card(t("本人人脸"), el("p", {class: "muted"}, t("录入本人的脸后，VURN 只在认出你时播报私密内容，也可用人脸解锁历史。")),
      el("div", {class: "row"},
        el("button", {onclick: () => act(faceLine, "presence_action", {action: p.enrolled ? "enroll_add" : "enroll"}, outcome,
           identityOutcome(t("已录入")))}, p.enrolled ? t("补充录入") : t("录入人脸")),
        el("button", {id: "face-verify", onclick: () => act(faceLine, "presence_action", {action: "verify"}, null, identityOutcome(t("核验完成")))},
           t("立即核验")),
        el("button", {onclick: () => act(faceLine, "presence_action", {action: "unlock_identity"}, outcome, t("档案已重新载入"))}, t("重新载入档案")),
        // Without a profile there is nothing to delete.
        p.enrolled ? el("button", {class: "danger", id: "face-forget", onclick: () => act(faceLine, "presence_action", {action: "forget"}, reload,
           t("档案已删除"))}, t("删除人脸档案")) : null),
      faceLine);
    root.append(faceCard);
    // Enrolling and verifying need a camera; reloading needs a profile.
    cameras.then((value) => {
      const found = list(value, "devices").length > 0;
      const [enroll, verify, again] = faceCard.querySelector(".row").children;
      for (const [button, applies] of [[enroll, found], [verify, found], [again, p.enrolled]]) {
        if (!applies) button.remove();
      }
      if (!found) {
        // The camera cannot help tell presence: its switch gives way to the reason.
        const assist = presenceForm.inputs.camera_assist_enabled.closest(".field");
        if (assist) assist.replaceWith(el("p", {class: "muted", id: "presence-no-camera"}, t("没有找到摄像头：不能用摄像头辅助判断。")));
        faceCard.querySelector(".row").before(el("p", {class: "muted", id: "face-no-camera"},
          p.enrolled ? t("没有找到摄像头：接上摄像头后才能补充录入或核验。") : t("没有找到摄像头：接上摄像头后才能录入和核验人脸。")));
      }
    });
  },
});
